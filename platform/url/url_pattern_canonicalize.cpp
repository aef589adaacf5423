/*
 * Canonicalizes the text of each URL pattern component by running it through the URL parser and
 * reading the result back. A protocol is parsed as the scheme of a whole
 * "<value>://dummy.invalid/" URL. Most other components are fed to parse_with_state_override on a
 * dummy Url, sometimes one that carries a scheme, and the matching field is read back from it.
 * Username and password are only percent-encoded, and an IPv6 hostname is only checked and
 * lowercased. Every parser failure becomes a UrlPatternError whose message quotes the component
 * name and the original text.
 */
#include "platform/url/url_pattern_canonicalize.h"

#include <string>

#include "platform/url/url.h"

namespace kelo::url {

namespace {

// Builds the error text from both parts, e.g. invalid("port", "x") gives the message "invalid port
// 'x'".
kelo::Unexpected<UrlPatternError> invalid(std::string_view what, std::string_view value) {
  return kelo::unexpected(UrlPatternError{"invalid " + std::string(what) + " '" + std::string(value) + "'"});
}

// A URL record with no components but, when given, the scheme; the standard's
// "new URL record" whose scheme is set to protocolValue.
Url dummy_url(std::optional<std::string_view> protocol) {
  // An empty protocol is treated the same as an absent one, giving a record with no scheme.
  if (protocol && !protocol->empty()) {
    // If this parse fails, control falls through to the empty record instead of reporting an
    // error; only the later component parse can fail.
    if (auto parsed = parse(std::string(*protocol) + "://dummy.invalid/")) return std::move(*parsed);
  }
  return Url{};
}

}  // namespace

CanonicalResult canonicalize_protocol(std::string_view value) {
  // Empty text is returned as empty without parsing.
  if (value.empty()) return std::string();
  // The suffix turns the bare scheme into a complete URL, so the full parser validates it and the
  // scheme is read back from the parsed record.
  auto parsed = parse(std::string(value) + "://dummy.invalid/");
  // Any text that does not yield a URL, for instance one containing a character not allowed in a
  // scheme, is reported with the unstripped value.
  if (!parsed) return invalid("protocol", value);
  return std::string(parsed->scheme());
}

// "Set the username/password": the userinfo percent-encode set, without the
// setter's can-have-credentials test (the dummy record has no host).
CanonicalResult canonicalize_username(std::string_view value) {
  std::string out;
  // Nothing is parsed, so this path never fails.
  percent_encode_append(out, value, EncodeSet::userinfo);
  return out;
}

// Same encoding as the username; both fields share the userinfo set.
CanonicalResult canonicalize_password(std::string_view value) {
  std::string out;
  percent_encode_append(out, value, EncodeSet::userinfo);
  return out;
}

CanonicalResult canonicalize_hostname(std::string_view value, std::optional<std::string_view> protocol) {
  if (value.empty()) return std::string();
  // Without a protocol the host is parsed as a special URL's host (domain to
  // ASCII, "\\" ends the host), as the WPT data expects.
  Url dummy = dummy_url(protocol && !protocol->empty() ? protocol : std::optional<std::string_view>("https"));
  // The override starts the parser in hostname state, so it writes the host into dummy or fails on
  // a value the host parser rejects.
  if (!parse_with_state_override(value, dummy, StateOverride::hostname)) return invalid("hostname", value);
  // The host comes back in the parsed form, e.g. a domain after domain-to-ASCII.
  return std::string(dummy.hostname());
}

// Does not parse at all: only hex digits, brackets and colons are accepted, and letters are
// lowercased, e.g. "[::ABCD]" gives "[::abcd]".
CanonicalResult canonicalize_ipv6_hostname(std::string_view value) {
  std::string result;
  result.reserve(value.size());
  for (char c : value) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex && c != '[' && c != ']' && c != ':') return invalid("IPv6 hostname", value);
    // Adding the 'a' - 'A' distance lowercases only A–Z; other accepted characters are copied
    // unchanged.
    result.push_back((c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c);
  }
  return result;
}

CanonicalResult canonicalize_port(std::string_view value, std::optional<std::string_view> protocol) {
  if (value.empty()) return std::string();
  // The protocol is placed in the dummy record so the port parser knows the scheme's default port.
  Url dummy = dummy_url(protocol);
  if (!parse_with_state_override(value, dummy, StateOverride::port)) return invalid("port", value);
  // A port equal to the scheme's default is stored as null by the URL parser. For example, "443"
  // with protocol "https" returns the empty string.
  if (!dummy.port()) return std::string();
  return std::to_string(*dummy.port());
}

CanonicalResult canonicalize_pathname(std::string_view value) {
  if (value.empty()) return std::string();
  // The path-start state would treat text without a leading "/" as a relative segment, so "/-" is
  // prepended to make it an absolute path and is cut off again afterwards.
  const bool leading_slash = value[0] == '/';
  std::string modified = leading_slash ? "" : "/-";
  modified += value;
  Url dummy;
  if (!parse_with_state_override(modified, dummy, StateOverride::path_start)) return invalid("pathname", value);
  std::string result(dummy.pathname());
  // Removes the two added characters. For example, "a b" is parsed as "/-a b", read back as
  // "/-a%20b" and returned as "a%20b". A result shorter than two characters becomes empty.
  if (!leading_slash) result = result.size() >= 2 ? result.substr(2) : std::string();
  return result;
}

CanonicalResult canonicalize_opaque_pathname(std::string_view value) {
  if (value.empty()) return std::string();
  Url dummy;
  // Parsed on a record with no scheme and without the leading-slash handling used for hierarchical
  // paths.
  if (!parse_with_state_override(value, dummy, StateOverride::opaque_path)) return invalid("pathname", value);
  return std::string(dummy.pathname());
}

CanonicalResult canonicalize_search(std::string_view value) {
  if (value.empty()) return std::string();
  Url dummy;
  if (!parse_with_state_override(value, dummy, StateOverride::query)) return invalid("search", value);
  // An absent query reads back as the empty string, the same as for empty input.
  return std::string(dummy.query().value_or(""));
}

CanonicalResult canonicalize_hash(std::string_view value) {
  if (value.empty()) return std::string();
  Url dummy;
  if (!parse_with_state_override(value, dummy, StateOverride::fragment)) return invalid("hash", value);
  // As with search, an absent fragment reads back as empty.
  return std::string(dummy.fragment().value_or(""));
}

}  // namespace kelo::url
