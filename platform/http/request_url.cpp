#include "platform/http/request_url.h"

#include <glib.h>

#include <charconv>
#include <memory>

#include "platform/http/curl_handle.h"
#include "platform/http/headers.h"

namespace kelo::http {

namespace {

// Resolution uses libcurl's RFC 3986 URL API. Input is percent-encoded where
// RFC 3986 needs it, so spaces and non-ASCII in a Location still parse.
constexpr unsigned int parse_flags = CURLU_NON_SUPPORT_SCHEME | CURLU_URLENCODE;

std::optional<std::string> get_part(CURLU* u, CURLUPart part) {
  char* raw = nullptr;
  if (curl_url_get(u, part, &raw, 0) != CURLUE_OK || raw == nullptr) return std::nullopt;
  CurlString owned(raw);
  return std::string(owned.get());
}

std::string lower_ascii(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

int hex_value(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

HttpError invalid(std::string_view text) {
  return {HttpErrorKind::invalid_url, "not a usable URL: " + std::string(text)};
}

std::uint16_t default_port(std::string_view scheme) noexcept {
  if (scheme == "https") return 443;
  if (scheme == "http") return 80;
  return 0;
}

}  // namespace

std::uint16_t RequestUrl::effective_port() const noexcept { return port.value_or(default_port(scheme)); }

std::string RequestUrl::without_credentials() const {
  std::string out = scheme + "://" + host;
  if (port && *port != default_port(scheme)) {
    out += ':';
    out += std::to_string(*port);
  }
  out += path_and_query;
  return out;
}

bool same_scheme_host_port(const RequestUrl& a, const RequestUrl& b) noexcept {
  return a.scheme == b.scheme && equals_ignoring_case(a.host, b.host) && a.effective_port() == b.effective_port();
}

kelo::Result<RequestUrl, HttpError> parse_request_url(std::string_view text, const RequestUrl* base) {
  ensure_curl_initialised();
  // CURLU takes C strings: a NUL inside would cut the text short silently.
  if (text.find('\0') != std::string_view::npos) return kelo::unexpected(invalid("(contains NUL)"));
  CurlUrl u(curl_url());
  if (!u) return kelo::unexpected(HttpError{HttpErrorKind::transport, "out of memory"});
  if (base != nullptr) {
    std::string base_text = base->without_credentials();
    if (curl_url_set(u.get(), CURLUPART_URL, base_text.c_str(), parse_flags) != CURLUE_OK) {
      return kelo::unexpected(invalid(base_text));
    }
  }
  std::string owned(text);
  if (curl_url_set(u.get(), CURLUPART_URL, owned.c_str(), parse_flags) != CURLUE_OK) {
    return kelo::unexpected(invalid(text));
  }
  RequestUrl out;
  auto scheme = get_part(u.get(), CURLUPART_SCHEME);
  auto host = get_part(u.get(), CURLUPART_HOST);
  if (!scheme || !host || host->empty()) return kelo::unexpected(invalid(text));
  out.scheme = lower_ascii(std::move(*scheme));
  out.host = lower_ascii(std::move(*host));
  out.username = get_part(u.get(), CURLUPART_USER).value_or("");
  out.password = get_part(u.get(), CURLUPART_PASSWORD).value_or("");
  if (auto port = get_part(u.get(), CURLUPART_PORT)) {
    unsigned value = 0;
    auto [end, ec] = std::from_chars(port->data(), port->data() + port->size(), value);
    if (ec != std::errc() || end != port->data() + port->size() || value > 65535) {
      return kelo::unexpected(invalid(text));
    }
    out.port = static_cast<std::uint16_t>(value);
  }
  out.path_and_query = get_part(u.get(), CURLUPART_PATH).value_or("/");
  if (out.path_and_query.empty()) out.path_and_query = "/";
  if (auto query = get_part(u.get(), CURLUPART_QUERY)) {
    out.path_and_query += '?';
    out.path_and_query += *query;
  }
  return out;
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      const int hi = hex_value(text[i + 1]);
      const int lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

std::optional<std::string> basic_authorization(std::string_view username, std::string_view password) {
  if (username.empty() && password.empty()) return std::nullopt;
  std::string user = percent_decode(username);
  std::string pass = percent_decode(password);
  if (!g_utf8_validate_len(user.data(), user.size(), nullptr)) return std::nullopt;
  if (!g_utf8_validate_len(pass.data(), pass.size(), nullptr)) pass.clear();
  std::string joined = user + ":" + pass;
  std::unique_ptr<gchar, decltype(&g_free)> encoded(
      g_base64_encode(reinterpret_cast<const guchar*>(joined.data()), joined.size()), &g_free);
  return "Basic " + std::string(encoded.get());
}

}  // namespace kelo::http
