// A local HTTP or HTTPS server for tests, run from test_server.py: it records
// every request and answers by route (see README.md).
//
// One instance per test or fixture; not thread-safe itself, though the server
// answers any number of concurrent requests.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kelo::test_support {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct RecordedRequest {
  std::string method;
  std::string target;   // the request line's target, as sent
  std::string version;  // "HTTP/1.1"
  HeaderList headers;   // in the order and spelling sent
  bool tls = false;

  // Values of `name`, compared without regard to case.
  [[nodiscard]] std::vector<std::string> header_values(std::string_view name) const;
  [[nodiscard]] bool has_header(std::string_view name) const { return !header_values(name).empty(); }
};

// A canned answer for one exact path (query ignored).
struct Route {
  Route(std::string route_path, int route_status = 200, HeaderList route_headers = {}, std::string route_body = {})
      : path(std::move(route_path)),
        status(route_status),
        headers(std::move(route_headers)),
        body(std::move(route_body)) {}

  std::string path;
  int status = 200;
  HeaderList headers;
  std::string body;
  std::optional<std::filesystem::path> body_file;
  double delay_seconds = 0;
  bool hang = false;  // accept the request and never answer
};

enum class Scheme { http, https };

struct ServerOptions {
  Scheme scheme = Scheme::http;
  std::string bind = "127.0.0.1";
  std::uint16_t port = 0;  // 0: any free port
  // Host name used by url(); for https, a name from KELO_TEST_TLS_HOSTS.
  std::string host_name = "127.0.0.1";
  // For https: the certificate and key; default: the trusted pair of
  // with-test-tls.sh.
  std::optional<std::filesystem::path> cert;
  std::optional<std::filesystem::path> key;
};

class TestServer {
 public:
  // Starts the server and waits until it listens. Throws std::runtime_error.
  explicit TestServer(ServerOptions options = {});
  ~TestServer();
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  [[nodiscard]] std::uint16_t port() const noexcept { return port_; }
  // scheme "://" host_name ":" port, then `path_and_query`.
  [[nodiscard]] std::string url(std::string_view path_and_query) const;
  // Replaces the canned routes; the next request sees them.
  void set_routes(const std::vector<Route>& routes);
  // Every request so far, oldest first.
  [[nodiscard]] std::vector<RecordedRequest> requests() const;
  void clear_requests();

 private:
  ServerOptions options_;
  std::filesystem::path dir_;
  pid_t pid_ = -1;
  std::uint16_t port_ = 0;
};

// The folder of with-test-tls.sh's certificates when running inside it.
[[nodiscard]] std::optional<std::filesystem::path> test_tls_dir();
// The first host name of KELO_TEST_TLS_HOSTS ("127.0.0.1 a.test b.test" gives "a.test").
[[nodiscard]] std::optional<std::string> test_tls_host();

}  // namespace kelo::test_support
