/*
 * Parses and resolves request URLs with the WHATWG parser into RequestUrl, rebuilds their
 * credential-free form and compares their origins. It also turns a URL's user info into a Basic
 * Authorization value by percent-decoding it, checking UTF-8 with GLib and Base64-encoding the
 * result. The only link between a scheme and its port is the 443 and 80 defaults here.
 */
#include "platform/http/request_url.h"

#include <glib.h>

#include <memory>

#include "platform/http/headers.h"
#include "platform/url/url.h"

namespace kelo::http {

namespace {

// Returns -1 for a non-hex character, so percent_decode can tell a real escape from a stray '%'.
int hex_value(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

HttpError invalid(std::string_view text) {
  return {HttpErrorKind::invalid_url, "not a usable URL: " + std::string(text)};
}

// Other schemes get 0, so a URL with such a scheme and no port has an effective port of 0.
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
  // The WHATWG URL parser, as browsers resolve a Location.
  std::optional<url::Url> base_url;
  if (base != nullptr) {
    // The base is reparsed from its credential-free text, so its user info and fragment cannot
    // carry into the resolved URL.
    auto b = url::parse(base->without_credentials());
    if (!b) return kelo::unexpected(invalid(base->without_credentials()));
    base_url = std::move(b).value();
  }
  auto parsed = url::parse(text, base_url ? &*base_url : nullptr);
  if (!parsed) return kelo::unexpected(invalid(text));
  const url::Url& u = parsed.value();
  // A non-empty host is required and an opaque path is rejected, so "mailto:x" fails while any
  // scheme with a host passes.
  if (!u.has_host() || u.hostname().empty() || u.has_opaque_path()) return kelo::unexpected(invalid(text));
  RequestUrl out;
  out.scheme = std::string(u.scheme());
  out.host = std::string(u.hostname());
  out.username = std::string(u.username());
  out.password = std::string(u.password());
  out.port = u.port();
  out.path_and_query = std::string(u.pathname());
  if (out.path_and_query.empty()) out.path_and_query = "/";
  // The query arrives without its '?', which is put back here; the fragment is never copied.
  if (auto query = u.query()) {
    out.path_and_query += '?';
    out.path_and_query += *query;
  }
  return out;
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both hex digits must exist: "%41" becomes "A", while "a%2" and "%G1" keep their '%'
    // unchanged.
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
  // A user name that is not UTF-8 gives no header, but a bad password only empties it, giving the
  // Base64 of "user:".
  if (!g_utf8_validate_len(user.data(), user.size(), nullptr)) return std::nullopt;
  if (!g_utf8_validate_len(pass.data(), pass.size(), nullptr)) pass.clear();
  std::string joined = user + ":" + pass;
  // The unique_ptr frees the GLib string with g_free once the std::string copy is made.
  std::unique_ptr<gchar, decltype(&g_free)> encoded(
      g_base64_encode(reinterpret_cast<const guchar*>(joined.data()), joined.size()), &g_free);
  return "Basic " + std::string(encoded.get());
}

}  // namespace kelo::http
