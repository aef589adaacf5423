// WHATWG URL Standard: the URL record, the basic URL parser and its serializer.
//
// A `Url` is a plain value: copy it freely, share it read-only between threads.
// Every accessor is cheap (a view into the record) and noexcept; views stay valid
// until the `Url` is modified or destroyed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/result.h"

namespace kelo::url {

// The standard's "failure".
enum class ParseError { failure };

enum class HostType { none, domain, ipv4, ipv6, opaque, empty };

// The basic URL parser's state override (URL Standard §4.4), as the API setters
// and the URL Pattern canonicalizers use it. `authority_username` and
// `authority_password` stand for the username and password setters' forms.
enum class StateOverride {
  scheme_start,
  authority_username,
  authority_password,
  hostname,
  host,
  port,
  path_start,
  query,
  fragment,
  opaque_path,
};

class Url;
// The basic URL parser without a state override, relative to `base` when given.
// Input that is not valid UTF-8 is read with U+FFFD for each invalid sequence.
[[nodiscard]] kelo::Result<Url, ParseError> parse(std::string_view input, const Url* base = nullptr);
// The basic URL parser with a state override: mutates `url` in place and returns
// failure where the standard does. As in the standard, what was set before a
// failure stays set. For query, fragment, path_start and opaque_path the component
// is emptied first, as the API setters and URL Pattern do before they call it.
// authority_username/authority_password set the username/password as the setters
// do, without their "cannot have a username" check.
// A default-constructed Url has the empty, non-special scheme: start from a
// parsed URL (e.g. "https://dummy.invalid/") when a special scheme matters.
[[nodiscard]] kelo::Result<void, ParseError> parse_with_state_override(std::string_view input, Url& url,
                                                                       StateOverride state);

// A parsed URL record. Components are kept in their serialized forms; `href()`
// is rebuilt after every change.
class Url {
 public:
  Url() = default;

  std::string_view href() const noexcept { return href_; }
  std::string_view scheme() const noexcept { return scheme_; }
  // The scheme with its ':' (as the JS API has it).
  std::string_view protocol() const noexcept { return std::string_view(href_).substr(0, scheme_.size() + 1); }
  std::string_view username() const noexcept { return username_; }
  // Empty when absent.
  std::string_view password() const noexcept { return password_; }
  bool has_password() const noexcept { return !password_.empty(); }
  bool has_credentials() const noexcept { return !username_.empty() || !password_.empty(); }
  // The host is not null.
  bool has_host() const noexcept { return host_type_ != HostType::none; }
  HostType host_type() const noexcept { return host_type_; }
  // The serialized host ("[::1]" for IPv6), empty when null.
  std::string_view hostname() const noexcept { return host_; }
  // hostname + ":" + port when a port is present (the JS host).
  std::string host() const;
  // The explicit port when it is not the scheme's default, else nullopt.
  std::optional<std::uint16_t> port() const noexcept { return port_; }
  // The serialized path (an opaque path as is).
  std::string_view pathname() const noexcept { return path_; }
  bool has_opaque_path() const noexcept { return opaque_path_; }
  // "" or "?..." (the JS form: empty when the query is null or empty).
  std::string_view search() const noexcept;
  // "" or "#..." (the JS form: empty when the fragment is null or empty).
  std::string_view hash() const noexcept;
  // Without '?', nullopt when null.
  std::optional<std::string_view> query() const noexcept;
  // Without '#', nullopt when null.
  std::optional<std::string_view> fragment() const noexcept;
  // The ASCII serialization of the origin ("null" for an opaque origin).
  std::string origin() const;
  bool is_special() const noexcept { return special_; }

  friend bool operator==(const Url& a, const Url& b) noexcept { return a.href_ == b.href_; }

 private:
  friend class Parser;
  friend kelo::Result<Url, ParseError> parse(std::string_view, const Url*);
  friend kelo::Result<void, ParseError> parse_with_state_override(std::string_view, Url&, StateOverride);
  friend void set_username(Url&, std::string_view);
  friend void set_password(Url&, std::string_view);

  // Rebuilds href_ and the offsets from the components.
  void refresh();

  std::string href_;
  std::string scheme_;
  std::string username_;
  std::string password_;
  std::string host_;  // serialized; empty when host_type_ is none or empty
  std::string path_;  // serialized: "/a/b", "" or an opaque path
  std::string query_;
  std::string fragment_;
  std::optional<std::uint16_t> port_;
  HostType host_type_ = HostType::none;
  bool has_query_ = false;
  bool has_fragment_ = false;
  bool opaque_path_ = false;
  bool special_ = false;
  std::uint32_t query_start_ = 0;     // offset of '?' in href_ when has_query_
  std::uint32_t fragment_start_ = 0;  // offset of '#' in href_ when has_fragment_
};

// The default port of a special scheme ("http" 80, "https" 443, "ws" 80, "wss" 443,
// "ftp" 21), nullopt for every other scheme.
[[nodiscard]] std::optional<std::uint16_t> default_port_of_scheme(std::string_view scheme) noexcept;
bool is_special_scheme(std::string_view scheme) noexcept;

// Behave exactly like the JS API's username and password setters (no-op when the
// URL cannot have credentials).
void set_username(Url& url, std::string_view value);
void set_password(Url& url, std::string_view value);

// The host parser (URL Standard §3.5); on success the serialized host. `is_opaque`
// is "not special".
[[nodiscard]] kelo::Result<std::string, ParseError> parse_host(std::string_view input, bool is_opaque);
// Domain to ASCII (URL Standard §3.3): UTS #46 ToASCII with the standard's flags,
// VerifyDnsLength = `be_strict`.
[[nodiscard]] kelo::Result<std::string, ParseError> domain_to_ascii(std::string_view domain, bool be_strict);

// Percent-encode sets (URL Standard §1.3).
enum class EncodeSet { c0_control, fragment, query, special_query, path, userinfo, component };
// UTF-8 percent-encodes `input` (already UTF-8) with `set`, appending to `out`.
void percent_encode_append(std::string& out, std::string_view input, EncodeSet set);

// The ASCII serialization of an opaque origin: one that equals no other,
// itself included, though its text does.
inline constexpr std::string_view opaque_origin = "null";

// The ASCII serialization of the origin of the address `input`; "null" when
// it does not parse or its origin is opaque.
[[nodiscard]] std::string origin_of(std::string_view input);

// `url` up to its fragment: the address a request names (a fragment never
// leaves the page).
[[nodiscard]] constexpr std::string_view without_fragment(std::string_view url) noexcept {
  return url.substr(0, url.find('#'));
}

}  // namespace kelo::url
