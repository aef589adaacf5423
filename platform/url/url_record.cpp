// The URL record's getters, its credential setters and the URL serializer
// (WHATWG URL Standard §4.5, §4.7, §6.1); the parser is in url.cpp.
#include <string>

#include "platform/url/url.h"

namespace kelo::url {

namespace {
// Credentials and a port are refused when there is no host, the host is empty, or the scheme is
// "file"; the setters below then leave the record untouched.
bool cannot_have_credentials_or_port(const Url& url) noexcept {
  return !url.has_host() || url.host_type() == HostType::empty || url.scheme() == "file";
}
}  // namespace

void set_username(Url& url, std::string_view value) {
  // The value is run through the parser starting at the username state of the existing record, and
  // the parser's result is discarded, so a rejected value is not reported to the caller.
  if (cannot_have_credentials_or_port(url)) return;
  (void)parse_with_state_override(value, url, StateOverride::authority_username);
}

void set_password(Url& url, std::string_view value) {
  if (cannot_have_credentials_or_port(url)) return;
  (void)parse_with_state_override(value, url, StateOverride::authority_password);
}

std::string Url::host() const {
  // The port is appended after a colon when one is set; host "example.com" with port 8080 gives
  // "example.com:8080", and origin() below uses this form.
  std::string out = host_;
  if (port_) {
    out += ':';
    out += std::to_string(*port_);
  }
  return out;
}

std::string_view Url::search() const noexcept {
  // A present but empty query gives "" here, the same as no query; query() keeps the two apart as
  // "" and nullopt.
  if (!has_query_ || query_.empty()) return {};
  return std::string_view(href_).substr(query_start_, query_.size() + 1);
}

std::string_view Url::hash() const noexcept {
  if (!has_fragment_ || fragment_.empty()) return {};
  return std::string_view(href_).substr(fragment_start_, fragment_.size() + 1);
}

std::optional<std::string_view> Url::query() const noexcept {
  if (!has_query_) return std::nullopt;
  return std::string_view(query_);
}

std::optional<std::string_view> Url::fragment() const noexcept {
  if (!has_fragment_) return std::nullopt;
  return std::string_view(fragment_);
}

// §4.7 origin
std::string Url::origin() const {
  if (scheme_ == "blob") {
    // A blob URL takes its origin from its path parsed as a URL, but only when that inner URL is
    // http or https.
    auto inner = parse(path_);
    if (inner && (inner->scheme_ == "http" || inner->scheme_ == "https")) return inner->origin();
    return std::string(opaque_origin);
  }
  if (scheme_ == "ftp" || scheme_ == "http" || scheme_ == "https" || scheme_ == "ws" || scheme_ == "wss") {
    std::string out = scheme_;
    out += "://";
    out += host();
    return out;
  }
  return std::string(opaque_origin);
}

// URL serializer (§4.5).
void Url::refresh() {
  std::string out;
  // The extra 16 bytes cover the separators ":", "//", ":", "@", the port digits, "?" and "#".
  out.reserve(scheme_.size() + username_.size() + password_.size() + host_.size() + path_.size() + query_.size() +
              fragment_.size() + 16);
  out += scheme_;
  out += ':';
  if (host_type_ != HostType::none) {
    out += "//";
    if (has_credentials()) {
      out += username_;
      // An empty password is left out, so a username alone serialises as "user@".
      if (!password_.empty()) {
        out += ':';
        out += password_;
      }
      out += '@';
    }
    out += host_;
    if (port_) {
      out += ':';
      out += std::to_string(*port_);
    }
  } else if (!opaque_path_ && path_.starts_with("//")) {
    // Keeps "//" from being read back as an authority.
    out += "/.";
  }
  out += path_;
  if (has_query_) {
    // The offsets are taken before '?' and '#' are written, so search() and hash() can slice href_
    // at those characters.
    query_start_ = static_cast<std::uint32_t>(out.size());
    out += '?';
    out += query_;
  }
  if (has_fragment_) {
    fragment_start_ = static_cast<std::uint32_t>(out.size());
    out += '#';
    out += fragment_;
  }
  href_ = std::move(out);
}

std::string origin_of(std::string_view input) {
  auto parsed = parse(input);
  // Input that does not parse gets the opaque origin.
  return parsed ? parsed.value().origin() : std::string(opaque_origin);
}

}  // namespace kelo::url
