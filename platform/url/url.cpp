/*
 * Implements the URL Standard's basic URL parser as a state machine. parse runs preprocess on the
 * input, then runs one Parser that writes straight into a fresh Url's fields, and finally calls
 * refresh(). parse_with_state_override serves the setters: the user name and password bypass the
 * parser, while other components are reset and parsed from the matching state with no base,
 * stopping after that component. Parser keeps an index into the input and a buffer. A state that
 * wants the next state to read the current character again steps the index back by one.
 */
#include "platform/url/url.h"

#include <array>
#include <limits>

#include "platform/url/host.h"
#include "platform/url/idna.h"
#include "platform/url/percent_encode.h"

namespace kelo::url {
namespace {

// The parser's states, named after their sections of the URL Standard (§4.4).
enum class State {
  scheme_start,
  scheme,
  no_scheme,
  special_relative_or_authority,
  path_or_authority,
  relative,
  relative_slash,
  special_authority_slashes,
  special_authority_ignore_slashes,
  authority,
  host,
  hostname,
  port,
  file,
  file_slash,
  file_host,
  path_start,
  path,
  opaque_path,
  query,
  fragment,
};

// at() returns this for positions outside the input. Real bytes come back as 0 to 255, so no byte
// can equal it.
constexpr int eof = -1;

struct SpecialScheme {
  std::string_view name;
  std::optional<std::uint16_t> port;
};
// file has no default port, and default_port_of_scheme returns nullopt both for file and for every
// non-special scheme.
constexpr std::array<SpecialScheme, 6> special_schemes{{
    {"ftp", 21},
    {"file", std::nullopt},
    {"http", 80},
    {"https", 443},
    {"ws", 80},
    {"wss", 443},
}};

bool is_ascii_alpha(int c) noexcept { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(int c) noexcept { return c >= '0' && c <= '9'; }
char ascii_lower(int c) noexcept { return static_cast<char>((c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c); }
bool is_c0_control_or_space(unsigned char c) noexcept { return c <= 0x20; }
bool is_tab_or_newline(char c) noexcept { return c == '\t' || c == '\n' || c == '\r'; }

bool ascii_iequals(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(static_cast<unsigned char>(a[i])) != ascii_lower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

// These match the percent-encoded path buffer, ignoring case, so "/a/%2E%2e/b" shortens to "/b".
bool is_single_dot_segment(std::string_view s) noexcept { return s == "." || ascii_iequals(s, "%2e"); }
bool is_double_dot_segment(std::string_view s) noexcept {
  return s == ".." || ascii_iequals(s, ".%2e") || ascii_iequals(s, "%2e.") || ascii_iequals(s, "%2e%2e");
}

// A Windows drive letter: an ASCII alpha and ':' or '|' (normalized: ':' only).
bool is_windows_drive_letter(std::string_view s) noexcept {
  return s.size() == 2 && is_ascii_alpha(static_cast<unsigned char>(s[0])) && (s[1] == ':' || s[1] == '|');
}
bool is_normalized_windows_drive_letter(std::string_view s) noexcept {
  return is_windows_drive_letter(s) && s[1] == ':';
}
// "c:/x", "c:" and "c|?q" qualify, but "c:x" does not, because the third character must end a
// segment.
bool starts_with_windows_drive_letter(std::string_view s) noexcept {
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
  if (s.size() == 2) return true;
  const char c = s[2];
  return c == '/' || c == '\\' || c == '?' || c == '#';
}

// The first segment of a serialized path ("/a/b" -> "a").
std::string_view first_path_segment(std::string_view path) noexcept {
  if (path.empty()) return {};
  std::string_view rest = path.substr(1);
  return rest.substr(0, rest.find('/'));
}

// Removes the ASCII tabs and newlines and, without a state override, the leading
// and trailing C0 controls and spaces; then repairs invalid UTF-8.
std::string preprocess(std::string_view input, bool trim) {
  if (trim) {
    while (!input.empty() && is_c0_control_or_space(static_cast<unsigned char>(input.front()))) input.remove_prefix(1);
    while (!input.empty() && is_c0_control_or_space(static_cast<unsigned char>(input.back()))) input.remove_suffix(1);
  }
  std::string out;
  out.reserve(input.size());
  for (char c : input) {
    if (!is_tab_or_newline(c)) out += c;
  }
  return utf8_replace_invalid(out);
}

}  // namespace

bool is_special_scheme(std::string_view scheme) noexcept {
  for (const auto& s : special_schemes) {
    if (s.name == scheme) return true;
  }
  return false;
}

std::optional<std::uint16_t> default_port_of_scheme(std::string_view scheme) noexcept {
  for (const auto& s : special_schemes) {
    if (s.name == scheme) return s.port;
  }
  return std::nullopt;
}

// One run of the basic URL parser over preprocessed input.
class Parser {
 public:
  Parser(std::string_view input, const Url* base, Url& url, std::optional<StateOverride> override)
      : input_(input), base_(base), url_(url), has_override_(override.has_value()) {
    if (override) override_state_ = to_state(*override);
    state_ = has_override_ ? override_state_ : State::scheme_start;
  }

  kelo::Result<void, ParseError> run();

 private:
  // What a state asks the loop to do next.
  enum class Step { next, done, failure };

  // The user name and password overrides map to authority here, but parse_with_state_override
  // handles both itself and never builds a Parser for them.
  static State to_state(StateOverride s) noexcept {
    switch (s) {
      case StateOverride::scheme_start:
        return State::scheme_start;
      case StateOverride::hostname:
        return State::hostname;
      case StateOverride::host:
        return State::host;
      case StateOverride::port:
        return State::port;
      case StateOverride::path_start:
        return State::path_start;
      case StateOverride::query:
        return State::query;
      case StateOverride::fragment:
        return State::fragment;
      case StateOverride::opaque_path:
        return State::opaque_path;
      case StateOverride::authority_username:
      case StateOverride::authority_password:
        break;
    }
    return State::authority;
  }

  bool overridden(State s) const noexcept { return has_override_ && override_state_ == s; }
  // Negative positions read as eof: scheme_state rewinds pointer_ to -1, and some states decrement
  // it from 0.
  int at(std::ptrdiff_t i) const noexcept {
    return (i >= 0 && static_cast<std::size_t>(i) < input_.size())
               ? static_cast<unsigned char>(input_[static_cast<std::size_t>(i)])
               : eof;
  }
  // Returns the input after the current character. It is empty once pointer_ is at or past the
  // end, so starts_with("/") asks whether the next character is a slash.
  std::string_view remaining() const noexcept {
    const auto next = static_cast<std::size_t>(pointer_ + 1);
    return next <= input_.size() ? input_.substr(next) : std::string_view{};
  }
  // The input from the pointer on (the URL Standard's "code point substring from pointer").
  std::string_view from_pointer() const noexcept {
    const auto p = static_cast<std::size_t>(pointer_);
    return p <= input_.size() ? input_.substr(p) : std::string_view{};
  }
  bool special() const noexcept { return url_.special_; }
  bool is_end_of_authority(int c) const noexcept {
    return c == eof || c == '/' || c == '?' || c == '#' || (special() && c == '\\');
  }

  void set_scheme(std::string scheme) {
    url_.scheme_ = std::move(scheme);
    url_.special_ = is_special_scheme(url_.scheme_);
  }
  void set_host(ParsedHost host) {
    url_.host_type_ = host.type;
    url_.host_ = std::move(host.serialized);
  }
  void set_empty_host() {
    url_.host_type_ = HostType::empty;
    url_.host_.clear();
  }
  // Needs a non-null base_. Only relative_state and relative_slash_state call it, and both are
  // reached only when a base exists.
  void copy_authority_from_base() {
    url_.username_ = base_->username_;
    url_.password_ = base_->password_;
    url_.host_ = base_->host_;
    url_.host_type_ = base_->host_type_;
    url_.port_ = base_->port_;
  }
  void set_query_empty() {
    url_.has_query_ = true;
    url_.query_.clear();
  }
  void set_fragment_empty() {
    url_.has_fragment_ = true;
    url_.fragment_.clear();
  }
  // Shorten a URL's path (§4.1).
  void shorten_path() {
    std::string& path = url_.path_;
    if (url_.scheme_ == "file" && path.find('/', 1) == std::string::npos &&
        is_normalized_windows_drive_letter(first_path_segment(path))) {
      return;
    }
    if (!path.empty()) path.resize(path.rfind('/'));
  }
  // The path is kept serialized, with each segment preceded by '/', so an empty segment adds just
  // "/".
  void append_segment(std::string_view segment) {
    url_.path_ += '/';
    url_.path_ += segment;
  }

  Step scheme_start_state(int c);
  Step scheme_state(int c);
  Step no_scheme_state(int c);
  Step relative_state(int c);
  Step relative_slash_state(int c);
  Step authority_state(int c);
  Step host_state(int c);
  Step port_state(int c);
  Step file_state(int c);
  Step file_slash_state(int c);
  Step file_host_state(int c);
  Step path_start_state(int c);
  Step path_state(int c);
  Step opaque_path_state(int c);
  Step query_state(int c);

  std::string_view input_;
  const Url* base_;
  Url& url_;
  bool has_override_;
  State override_state_ = State::scheme_start;
  State state_;
  std::ptrdiff_t pointer_ = 0;
  std::string buffer_;
  bool at_sign_seen_ = false;
  bool inside_brackets_ = false;
  bool password_token_seen_ = false;
};

// Each pass hands the character at pointer_ to the current state, then advances pointer_ by one.
kelo::Result<void, ParseError> Parser::run() {
  while (true) {
    const int c = at(pointer_);
    Step step = Step::next;
    switch (state_) {
      case State::scheme_start:
        step = scheme_start_state(c);
        break;
      case State::scheme:
        step = scheme_state(c);
        break;
      case State::no_scheme:
        step = no_scheme_state(c);
        break;
      case State::special_relative_or_authority:
        // §4.4 special relative or authority state
        if (c == '/' && remaining().starts_with("/")) {
          state_ = State::special_authority_ignore_slashes;
          ++pointer_;
        } else {
          state_ = State::relative;
          --pointer_;
        }
        break;
      case State::path_or_authority:
        // §4.4 path or authority state
        if (c == '/') {
          state_ = State::authority;
        } else {
          state_ = State::path;
          --pointer_;
        }
        break;
      case State::relative:
        step = relative_state(c);
        break;
      case State::relative_slash:
        step = relative_slash_state(c);
        break;
      case State::special_authority_slashes:
        // §4.4 special authority slashes state
        state_ = State::special_authority_ignore_slashes;
        if (c == '/' && remaining().starts_with("/")) {
          ++pointer_;
        } else {
          --pointer_;
        }
        break;
      case State::special_authority_ignore_slashes:
        // §4.4 special authority ignore slashes state
        if (c != '/' && c != '\\') {
          state_ = State::authority;
          --pointer_;
        }
        break;
      case State::authority:
        step = authority_state(c);
        break;
      case State::host:
      case State::hostname:
        step = host_state(c);
        break;
      case State::port:
        step = port_state(c);
        break;
      case State::file:
        step = file_state(c);
        break;
      case State::file_slash:
        step = file_slash_state(c);
        break;
      case State::file_host:
        step = file_host_state(c);
        break;
      case State::path_start:
        step = path_start_state(c);
        break;
      case State::path:
        step = path_state(c);
        break;
      case State::opaque_path:
        step = opaque_path_state(c);
        break;
      case State::query:
        step = query_state(c);
        break;
      case State::fragment:
        // §4.4 fragment state
        if (c != eof) percent_encode_byte_append(url_.fragment_, static_cast<unsigned char>(c), EncodeSet::fragment);
        break;
    }
    if (step == Step::failure) return kelo::unexpected(ParseError::failure);
    if (step == Step::done) return {};
    // Stops once eof has been handled at the real end. At pointer_ == -1, at() also returns eof,
    // so the check on pointer_ keeps a rewound parse going; the increment then reads input[0].
    if (at(pointer_) == eof && pointer_ >= 0) return {};
    ++pointer_;
  }
}

// §4.4 scheme start state
Parser::Step Parser::scheme_start_state(int c) {
  // With an override, the protocol setter's text must start with a letter or the setter fails.
  // Without one, the input is read again as schemeless.
  if (is_ascii_alpha(c)) {
    buffer_ += ascii_lower(c);
    state_ = State::scheme;
  } else if (!has_override_) {
    state_ = State::no_scheme;
    --pointer_;
  } else {
    return Step::failure;
  }
  return Step::next;
}

// §4.4 scheme state
Parser::Step Parser::scheme_state(int c) {
  // Scheme characters are stored in lower case, so "HTTP:" stores "http".
  if (is_ascii_alpha(c) || is_ascii_digit(c) || c == '+' || c == '-' || c == '.') {
    buffer_ += ascii_lower(c);
    return Step::next;
  }
  if (c == ':') {
    if (has_override_) {
      // 1. Changes between special and non-special schemes, and to "file" where
      // it cannot hold what the URL has, leave the URL as it is.
      const bool buffer_special = is_special_scheme(buffer_);
      if (special() != buffer_special) return Step::done;
      if ((url_.has_credentials() || url_.port_) && buffer_ == "file") return Step::done;
      if (url_.scheme_ == "file" && url_.host_type_ == HostType::empty) return Step::done;
    }
    set_scheme(std::move(buffer_));
    buffer_.clear();
    if (has_override_) {
      if (url_.port_ && url_.port_ == default_port_of_scheme(url_.scheme_)) url_.port_.reset();
      return Step::done;
    }
    if (url_.scheme_ == "file") {
      state_ = State::file;
    } else if (special() && base_ != nullptr && base_->scheme_ == url_.scheme_) {
      state_ = State::special_relative_or_authority;
    } else if (special()) {
      state_ = State::special_authority_slashes;
    } else if (remaining().starts_with("/")) {
      state_ = State::path_or_authority;
      ++pointer_;
    } else {
      // A non-special scheme with no '/' after the colon gets an opaque path, as in "mailto:x".
      url_.opaque_path_ = true;
      url_.path_.clear();
      state_ = State::opaque_path;
    }
    return Step::next;
  }
  // No ':' ended the scheme, so the parse restarts at -1; the increment then makes no_scheme read
  // input[0], as for "a/b".
  if (!has_override_) {
    buffer_.clear();
    state_ = State::no_scheme;
    pointer_ = -1;
    return Step::next;
  }
  return Step::failure;
}

// §4.4 no scheme state
Parser::Step Parser::no_scheme_state(int c) {
  // Schemeless input needs a base. Against a base with an opaque path, only a lone fragment works:
  // "#x" on "mailto:a?q" keeps the path and query and sets the fragment, giving "mailto:a?q#x".
  if (base_ == nullptr || (base_->opaque_path_ && c != '#')) return Step::failure;
  if (base_->opaque_path_ && c == '#') {
    set_scheme(base_->scheme_);
    url_.path_ = base_->path_;
    url_.opaque_path_ = true;
    url_.query_ = base_->query_;
    url_.has_query_ = base_->has_query_;
    set_fragment_empty();
    state_ = State::fragment;
  } else if (base_->scheme_ != "file") {
    state_ = State::relative;
    --pointer_;
  } else {
    state_ = State::file;
    --pointer_;
  }
  return Step::next;
}

// §4.4 relative state
Parser::Step Parser::relative_state(int c) {
  set_scheme(base_->scheme_);
  if (c == '/' || (special() && c == '\\')) {
    state_ = State::relative_slash;
    return Step::next;
  }
  copy_authority_from_base();
  url_.path_ = base_->path_;
  url_.query_ = base_->query_;
  url_.has_query_ = base_->has_query_;
  if (c == '?') {
    set_query_empty();
    state_ = State::query;
  } else if (c == '#') {
    set_fragment_empty();
    state_ = State::fragment;
  } else if (c != eof) {
    url_.has_query_ = false;
    url_.query_.clear();
    shorten_path();
    state_ = State::path;
    --pointer_;
  }
  return Step::next;
}

// §4.4 relative slash state
Parser::Step Parser::relative_slash_state(int c) {
  if (special() && (c == '/' || c == '\\')) {
    state_ = State::special_authority_ignore_slashes;
  } else if (c == '/') {
    state_ = State::authority;
  } else {
    copy_authority_from_base();
    state_ = State::path;
    --pointer_;
  }
  return Step::next;
}

// §4.4 authority state
Parser::Step Parser::authority_state(int c) {
  if (c == '@') {
    if (at_sign_seen_) buffer_.insert(0, "%40");
    at_sign_seen_ = true;
    for (char b : buffer_) {
      if (b == ':' && !password_token_seen_) {
        password_token_seen_ = true;
        continue;
      }
      percent_encode_byte_append(password_token_seen_ ? url_.password_ : url_.username_, static_cast<unsigned char>(b),
                                 EncodeSet::userinfo);
    }
    buffer_.clear();
  } else if (is_end_of_authority(c)) {
    if (at_sign_seen_ && buffer_.empty()) return Step::failure;
    // Rewinds to the first buffered character so the host state reads the text after the last '@'
    // again. With buffer "h" read before '/', pointer_ moves back two, and the increment lands on
    // 'h'.
    pointer_ -= static_cast<std::ptrdiff_t>(buffer_.size()) + 1;
    buffer_.clear();
    state_ = State::host;
  } else {
    buffer_ += static_cast<char>(c);
  }
  return Step::next;
}

// §4.4 host state and hostname state
Parser::Step Parser::host_state(int c) {
  // The host setter on a file URL follows the file host rules, where "localhost" becomes an empty
  // host.
  if (has_override_ && url_.scheme_ == "file") {
    --pointer_;
    state_ = State::file_host;
    return Step::next;
  }
  // A ':' inside brackets belongs to an IPv6 address, as in "[::1]:8080". A ':' outside them ends
  // the host and starts the port, which the hostname setter refuses.
  if (c == ':' && !inside_brackets_) {
    if (buffer_.empty()) return Step::failure;
    if (overridden(State::hostname)) return Step::failure;
    auto host = parse_host_record(buffer_, !special());
    if (!host) return Step::failure;
    set_host(std::move(*host));
    buffer_.clear();
    state_ = State::port;
    return Step::next;
  }
  if (is_end_of_authority(c)) {
    --pointer_;
    if (special() && buffer_.empty()) return Step::failure;
    // A setter may not empty the host of a URL that has credentials or a port.
    if (has_override_ && buffer_.empty() && (url_.has_credentials() || url_.port_)) return Step::failure;
    auto host = parse_host_record(buffer_, !special());
    if (!host) return Step::failure;
    set_host(std::move(*host));
    buffer_.clear();
    state_ = State::path_start;
    if (has_override_) return Step::done;
    return Step::next;
  }
  if (c == '[') inside_brackets_ = true;
  if (c == ']') inside_brackets_ = false;
  buffer_ += static_cast<char>(c);
  return Step::next;
}

// §4.4 port state
Parser::Step Parser::port_state(int c) {
  // Digits only. The value is checked after each digit, so "99999" fails once it passes 65535, and
  // "0080" is read as 80, which is then dropped for http.
  if (is_ascii_digit(c)) {
    buffer_ += static_cast<char>(c);
    return Step::next;
  }
  if (is_end_of_authority(c) || has_override_) {
    if (!buffer_.empty()) {
      std::uint32_t port = 0;
      for (char d : buffer_) {
        port = port * 10 + static_cast<std::uint32_t>(d - '0');
        if (port > std::numeric_limits<std::uint16_t>::max()) return Step::failure;
      }
      const auto value = static_cast<std::uint16_t>(port);
      if (default_port_of_scheme(url_.scheme_) == value) {
        url_.port_.reset();
      } else {
        url_.port_ = value;
      }
      buffer_.clear();
      if (has_override_) return Step::done;
    }
    if (has_override_) return Step::failure;
    state_ = State::path_start;
    --pointer_;
    return Step::next;
  }
  return Step::failure;
}

// §4.4 file state
Parser::Step Parser::file_state(int c) {
  // A file URL always starts with an empty host. With a file base, input that does not start with
  // a slash keeps the base's host, path and query as far as the input allows.
  set_scheme("file");
  set_empty_host();
  if (c == '/' || c == '\\') {
    state_ = State::file_slash;
  } else if (base_ != nullptr && base_->scheme_ == "file") {
    url_.host_ = base_->host_;
    url_.host_type_ = base_->host_type_;
    url_.path_ = base_->path_;
    url_.query_ = base_->query_;
    url_.has_query_ = base_->has_query_;
    if (c == '?') {
      set_query_empty();
      state_ = State::query;
    } else if (c == '#') {
      set_fragment_empty();
      state_ = State::fragment;
    } else if (c != eof) {
      url_.has_query_ = false;
      url_.query_.clear();
      if (!starts_with_windows_drive_letter(from_pointer())) {
        shorten_path();
      } else {
        url_.path_.clear();
      }
      state_ = State::path;
      --pointer_;
    }
  } else {
    state_ = State::path;
    --pointer_;
  }
  return Step::next;
}

// §4.4 file slash state
Parser::Step Parser::file_slash_state(int c) {
  if (c == '/' || c == '\\') {
    state_ = State::file_host;
    return Step::next;
  }
  if (base_ != nullptr && base_->scheme_ == "file") {
    url_.host_ = base_->host_;
    url_.host_type_ = base_->host_type_;
    const std::string_view base_first = first_path_segment(base_->path_);
    if (!starts_with_windows_drive_letter(from_pointer()) && is_normalized_windows_drive_letter(base_first)) {
      append_segment(base_first);
    }
  }
  state_ = State::path;
  --pointer_;
  return Step::next;
}

// §4.4 file host state
Parser::Step Parser::file_host_state(int c) {
  if (c == eof || c == '/' || c == '\\' || c == '?' || c == '#') {
    --pointer_;
    if (!has_override_ && is_windows_drive_letter(buffer_)) {
      // The buffer is kept: the path state takes it as the first segment.
      state_ = State::path;
    } else if (buffer_.empty()) {
      set_empty_host();
      if (has_override_) return Step::done;
      state_ = State::path_start;
    } else {
      auto host = parse_host_record(buffer_, !special());
      if (!host) return Step::failure;
      if (host->serialized == "localhost") host = ParsedHost{HostType::empty, {}};
      set_host(std::move(*host));
      if (has_override_) return Step::done;
      buffer_.clear();
      state_ = State::path_start;
    }
    return Step::next;
  }
  buffer_ += static_cast<char>(c);
  return Step::next;
}

// §4.4 path start state
Parser::Step Parser::path_start_state(int c) {
  // Special URLs always enter the path, consuming one leading '/' or '\'. For other URLs, a '/' is
  // consumed and anything else is read again.
  if (special()) {
    state_ = State::path;
    if (c != '/' && c != '\\') --pointer_;
  } else if (!has_override_ && c == '?') {
    set_query_empty();
    state_ = State::query;
  } else if (!has_override_ && c == '#') {
    set_fragment_empty();
    state_ = State::fragment;
  } else if (c != eof) {
    state_ = State::path;
    if (c != '/') --pointer_;
  } else if (has_override_ && url_.host_type_ == HostType::none) {
    append_segment("");
  }
  return Step::next;
}

// §4.4 path state
Parser::Step Parser::path_state(int c) {
  const bool slash = c == '/' || (special() && c == '\\');
  // A segment ends at a slash or eof, and without an override also at '?' or '#'. With an override
  // those two are percent-encoded, so the pathname setter turns "a?b" into "a%3Fb".
  if (c == eof || slash || (!has_override_ && (c == '?' || c == '#'))) {
    // ".." removes the previous segment and "." is dropped; at the end of the path either one
    // leaves a trailing slash. So "/a/b/.." gives "/a/", and "/a/./b" gives "/a/b".
    if (is_double_dot_segment(buffer_)) {
      shorten_path();
      if (!slash) append_segment("");
    } else if (is_single_dot_segment(buffer_) && !slash) {
      append_segment("");
    } else if (!is_single_dot_segment(buffer_)) {
      // A drive letter as the first segment of a file path is normalized: "c|" becomes "c:".
      if (url_.scheme_ == "file" && url_.path_.empty() && is_windows_drive_letter(buffer_)) buffer_[1] = ':';
      append_segment(buffer_);
    }
    buffer_.clear();
    if (c == '?') {
      set_query_empty();
      state_ = State::query;
    }
    if (c == '#') {
      set_fragment_empty();
      state_ = State::fragment;
    }
    return Step::next;
  }
  percent_encode_byte_append(buffer_, static_cast<unsigned char>(c), EncodeSet::path);
  return Step::next;
}

// §4.4 opaque path state
Parser::Step Parser::opaque_path_state(int c) {
  if (c == '?') {
    set_query_empty();
    state_ = State::query;
  } else if (c == '#') {
    set_fragment_empty();
    state_ = State::fragment;
  } else if (c == ' ') {
    // A space before a query or fragment would be lost to trimming when the URL
    // is parsed again.
    const int next = at(pointer_ + 1);
    url_.path_ += (next == '?' || next == '#') ? "%20" : " ";
  } else if (c != eof) {
    // Only C0 controls, DEL and bytes from 0x80 up are encoded in an opaque path.
    percent_encode_byte_append(url_.path_, static_cast<unsigned char>(c), EncodeSet::c0_control);
  }
  return Step::next;
}

// §4.4 query state
Parser::Step Parser::query_state(int c) {
  if ((!has_override_ && c == '#') || c == eof) {
    percent_encode_append(url_.query_, buffer_, special() ? EncodeSet::special_query : EncodeSet::query);
    buffer_.clear();
    if (c == '#') {
      set_fragment_empty();
      state_ = State::fragment;
    }
  } else {
    buffer_ += static_cast<char>(c);
  }
  return Step::next;
}

kelo::Result<Url, ParseError> parse(std::string_view input, const Url* base) {
  const std::string prepared = preprocess(input, true);
  Url url;
  Parser parser(prepared, base, url, std::nullopt);
  if (!parser.run()) return kelo::unexpected(ParseError::failure);
  url.refresh();
  return url;
}

kelo::Result<void, ParseError> parse_with_state_override(std::string_view input, Url& url, StateOverride state) {
  // The user name and password setters skip the parser: the whole input is encoded with the
  // userinfo set, without trimming, so "a b:c" becomes "a%20b%3Ac".
  if (state == StateOverride::authority_username || state == StateOverride::authority_password) {
    std::string encoded;
    percent_encode_append(encoded, utf8_replace_invalid(input), EncodeSet::userinfo);
    (state == StateOverride::authority_username ? url.username_ : url.password_) = std::move(encoded);
    url.refresh();
    return {};
  }
  const std::string prepared = preprocess(input, false);
  // The component being set is emptied first, so the parser appends to an empty field. The path
  // setters also choose between a hierarchical and an opaque path.
  if (state == StateOverride::query) {
    url.has_query_ = true;
    url.query_.clear();
  } else if (state == StateOverride::fragment) {
    url.has_fragment_ = true;
    url.fragment_.clear();
  } else if (state == StateOverride::path_start || state == StateOverride::opaque_path) {
    url.path_.clear();
    url.opaque_path_ = state == StateOverride::opaque_path;
  }
  // As in the standard, what was set before a failure stays set (the host
  // setter keeps a valid host when the port after it is not).
  Parser parser(prepared, nullptr, url, state);
  // The result is returned after refresh() whether or not the run failed.
  const auto result = parser.run();
  url.refresh();
  return result;
}

}  // namespace kelo::url
