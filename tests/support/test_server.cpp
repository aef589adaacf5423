/*
 * Runs a Python test server script as a child process and talks to it through files in a private
 * temporary directory. The constructor spawns the script with its standard output on a pipe and
 * blocks until the script prints the port it listens on. set_routes replaces the routes file named
 * by --routes, and requests() parses the record file named by --record. The destructor stops the
 * child and deletes the directory. Two environment variables supply the TLS certificate directory
 * and a host name for https tests.
 */
#include "tests/support/test_server.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace kelo::test_support {

namespace {

// Compares names ASCII case-insensitively. The cast to unsigned char keeps tolower defined for
// bytes above 127.
bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

std::string python() {
  // The distribution's interpreter starts fastest; any python3 on PATH will do.
  return access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
}

// Reads "PORT <n>\n" from the server within a bounded wait, generous for a
// machine whose every core is busy.
std::uint16_t read_port(int fd) {
  // The first line decides: only text up to the first newline is checked. For example, "PORT
  // 8080\n" gives substr(5) == "8080\n", and stoi stops at the newline, yielding 8080.
  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (line.find('\n') == std::string::npos) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) throw std::runtime_error("test server did not say its port within 60 s");
    pollfd p{fd, POLLIN, 0};
    // A poll that times out or fails loops back, and the deadline check above then decides whether
    // to keep waiting with the time left.
    if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
    char buf[64];
    // A read of 0 means end of file: the child closed its output, which here means it exited,
    // since the parent holds no write end.
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) throw std::runtime_error("test server exited before listening");
    line.append(buf, static_cast<std::size_t>(n));
  }
  if (!line.starts_with("PORT ")) throw std::runtime_error("unexpected test server output: " + line);
  return static_cast<std::uint16_t>(std::stoi(line.substr(5)));
}

}  // namespace

// Returns every value of the named header in recorded order, matching the name regardless of case,
// or an empty vector when none matches.
std::vector<std::string> RecordedRequest::header_values(std::string_view name) const {
  std::vector<std::string> out;
  for (const auto& [k, v] : headers) {
    if (same_name(k, name)) out.push_back(v);
  }
  return out;
}

TestServer::TestServer(ServerOptions options) : options_(std::move(options)) {
  // mkdtemp replaces the XXXXXX in place with a unique name, and the directory created there holds
  // the routes and request-record files.
  char tmpl[] = "/tmp/kelo-test-server.XXXXXX";
  if (mkdtemp(tmpl) == nullptr) throw std::runtime_error("mkdtemp failed");
  dir_ = tmpl;

  std::vector<std::string> args = {python(),   std::string(KELO_TEST_SUPPORT_DIR) + "/test_server.py",
                                   "--bind",   options_.bind,
                                   "--port",   std::to_string(options_.port),
                                   "--record", (dir_ / "requests.jsonl").string(),
                                   "--routes", (dir_ / "routes.json").string()};
  // For https, an explicit cert or key is used where given; otherwise server.pem or server.key
  // comes from the test TLS directory. With neither a certificate nor that directory, construction
  // throws.
  if (options_.scheme == Scheme::https) {
    auto tls = test_tls_dir();
    if (!options_.cert && !tls) throw std::runtime_error("https test server needs with-test-tls.sh or a certificate");
    args.push_back("--tls-cert");
    args.push_back(options_.cert ? options_.cert->string() : (*tls / "server.pem").string());
    args.push_back("--tls-key");
    args.push_back(options_.key ? options_.key->string() : (*tls / "server.key").string());
  }
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  // The child gets the pipe's write end as its standard output and closes both original
  // descriptors. The parent closes its own write end right after spawning, so the only writer is
  // the child and read_port sees end of file if the child exits early.
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[1]);
  const int rc = posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(pipe_fds[1]);
  if (rc != 0) {
    close(pipe_fds[0]);
    pid_ = -1;
    throw std::runtime_error("could not start python3");
  }
  // A constructor that throws runs no destructor. So if no port is read, the child is killed and
  // reaped here and pid_ is set to -1 before rethrowing.
  try {
    port_ = read_port(pipe_fds[0]);
  } catch (...) {
    close(pipe_fds[0]);
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
    throw;
  }
  close(pipe_fds[0]);
}

// SIGTERM, then waiting, reaps the child. remove_all takes an error_code so a failure to delete
// does not throw out of the destructor.
TestServer::~TestServer() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

std::string TestServer::url(std::string_view path_and_query) const {
  std::string host = options_.host_name;
  if (host.find(':') != std::string::npos) host = "[" + host + "]";
  return std::string(options_.scheme == Scheme::https ? "https" : "http") + "://" + host + ":" + std::to_string(port_) +
         std::string(path_and_query);
}

// Each Route becomes a JSON object whose headers are [name, value] pairs, and body_file is added
// only when set. The JSON is written to a temporary file that is then renamed over routes.json, so
// the old file is swapped for a fully written one in one step.
void TestServer::set_routes(const std::vector<Route>& routes) {
  nlohmann::json out = nlohmann::json::array();
  for (const auto& r : routes) {
    nlohmann::json j = {
        {"path", r.path}, {"status", r.status}, {"body", r.body}, {"delay", r.delay_seconds}, {"hang", r.hang}};
    j["headers"] = nlohmann::json::array();
    for (const auto& [k, v] : r.headers) j["headers"].push_back({k, v});
    if (r.body_file) j["body_file"] = r.body_file->string();
    out.push_back(std::move(j));
  }
  const auto tmp = dir_ / "routes.json.tmp";
  {
    std::ofstream f(tmp);
    f << out.dump();
  }
  std::filesystem::rename(tmp, dir_ / "routes.json");
}

// Each call rereads the whole record file. Empty or unparseable lines are skipped and missing
// fields take defaults, but "headers" is read with at(), which throws when the field is absent.
std::vector<RecordedRequest> TestServer::requests() const {
  std::vector<RecordedRequest> out;
  std::ifstream f(dir_ / "requests.jsonl");
  std::string line;
  while (std::getline(f, line)) {
    if (line.empty()) continue;
    const auto j = nlohmann::json::parse(line, nullptr, false);
    if (j.is_discarded()) continue;  // a line still being written
    RecordedRequest r;
    r.method = j.value("method", "");
    r.target = j.value("target", "");
    r.version = j.value("version", "");
    r.tls = j.value("tls", false);
    for (const auto& h : j.at("headers"))
      r.headers.emplace_back(h.at(0).get<std::string>(), h.at(1).get<std::string>());
    out.push_back(std::move(r));
  }
  return out;
}

// Clears the record by deleting its file; a file that is already gone is not an error.
void TestServer::clear_requests() {
  std::error_code ec;
  std::filesystem::remove(dir_ / "requests.jsonl", ec);
}

// Returns nullopt when the variable is unset or empty.
std::optional<std::filesystem::path> test_tls_dir() {
  const char* dir = std::getenv("KELO_TEST_TLS_DIR");
  if (dir == nullptr || dir[0] == '\0') return std::nullopt;
  return std::filesystem::path(dir);
}

// Reads the variable as whitespace-separated words and returns the second, the name after the
// address. Fewer than two words gives nullopt.
std::optional<std::string> test_tls_host() {
  const char* hosts = std::getenv("KELO_TEST_TLS_HOSTS");
  if (hosts == nullptr) return std::nullopt;
  std::istringstream in(hosts);
  std::string ip;
  std::string name;
  if (!(in >> ip >> name)) return std::nullopt;
  return name;
}

}  // namespace kelo::test_support
