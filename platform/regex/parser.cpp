/*
 * Turns a pattern into a Node tree by recursive descent, with a separate path for character-class
 * contents in v-flag syntax. Errors are thrown as SyntaxError and caught by parse_pattern, which
 * returns the message. Character sets are appended to program.sets as they are met, and nodes
 * refer to them by index. Groups are numbered in the order of their opening parentheses.
 * Backreferences are checked in resolve() after the whole pattern is read, so a reference may come
 * before its group.
 */
#include "platform/regex/parser.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "platform/regex/identifier.h"
#include "platform/regex/unicode_property.h"

namespace kelo::regex {

namespace {

struct SyntaxError {
  std::string message;
};

// Bounds how deeply disjunctions and class contents may nest, which bounds the recursion; going
// deeper is reported as a syntax error.
constexpr int max_nesting = 200;

class Parser {
 public:
  Parser(std::u32string_view pattern, Program& program) : p_(pattern), prog_(program) {}

  Node parse() {
    Node root = parse_disjunction();
    if (i_ < p_.size()) fail(p_[i_] == ')' ? "unmatched ')'" : "unexpected character");
    resolve(root);
    return root;
  }

 private:
  [[noreturn]] static void fail(const char* message) { throw SyntaxError{message}; }

  bool at_end() const { return i_ >= p_.size(); }
  char32_t peek(std::size_t ahead = 0) const { return i_ + ahead < p_.size() ? p_[i_ + ahead] : 0; }
  bool looking_at(std::u32string_view s) const { return p_.substr(i_).substr(0, s.size()) == s; }
  bool eat(char32_t c) {
    if (!at_end() && p_[i_] == c) {
      ++i_;
      return true;
    }
    return false;
  }
  void expect(char32_t c, const char* message) {
    if (!eat(c)) fail(message);
  }

  struct DepthGuard {
    explicit DepthGuard(int& depth) : depth_(depth) {
      if (++depth_ > max_nesting) throw SyntaxError{"regular expression nested too deeply"};
    }
    ~DepthGuard() { --depth_; }
    DepthGuard(const DepthGuard&) = delete;
    DepthGuard& operator=(const DepthGuard&) = delete;
    int& depth_;
  };

  Node parse_disjunction() {
    DepthGuard guard(depth_);
    Node first = parse_alternative();
    // A single alternative is returned as is, without an alt node.
    if (peek() != '|') return first;
    Node alt;
    alt.kind = Node::Kind::alt;
    alt.kids.push_back(std::move(first));
    while (eat('|')) alt.kids.push_back(parse_alternative());
    return alt;
  }

  Node parse_alternative() {
    Node seq;
    seq.kind = Node::Kind::seq;
    while (!at_end() && peek() != '|' && peek() != ')') seq.kids.push_back(parse_term());
    return seq;
  }

  Node simple(Node::Kind kind) {
    Node n;
    n.kind = kind;
    return n;
  }

  Node parse_term() {
    const char32_t c = peek();
    // Assertions and lookarounds return before parse_quantifier, so a quantifier after them
    // reaches parse_atom and fails with "nothing to repeat".
    if (c == '^') {
      ++i_;
      return simple(Node::Kind::bol);
    }
    if (c == '$') {
      ++i_;
      return simple(Node::Kind::eol);
    }
    if (c == '\\' && (peek(1) == 'b' || peek(1) == 'B')) {
      i_ += 2;
      return simple(c == '\\' && p_[i_ - 1] == 'b' ? Node::Kind::word_b : Node::Kind::not_word_b);
    }
    // Only these exact prefixes are lookarounds, so "(?<name>" falls through to parse_group.
    // peek(2) is '<' only for lookbehind, which skips 3 characters before the '=' or '!'.
    if (looking_at(U"(?=") || looking_at(U"(?!") || looking_at(U"(?<=") || looking_at(U"(?<!")) {
      Node look;
      look.kind = Node::Kind::look;
      look.behind = peek(2) == '<';
      i_ += look.behind ? 3 : 2;
      look.negate = eat('!');
      if (!look.negate) eat('=');
      look.kids.push_back(parse_disjunction());
      expect(')', "missing ')' after lookaround");
      return look;
    }
    const std::uint32_t groups_before = group_count_;
    Node atom = parse_atom();
    return parse_quantifier(std::move(atom), groups_before);
  }

  Node parse_quantifier(Node atom, std::uint32_t groups_before) {
    std::uint32_t min = 0;
    std::uint32_t max = 0;
    const char32_t c = peek();
    if (c == '*') {
      ++i_;
      max = unbounded;
    } else if (c == '+') {
      ++i_;
      min = 1;
      max = unbounded;
    } else if (c == '?') {
      ++i_;
      max = 1;
    } else if (c == '{') {
      ++i_;
      min = parse_count();
      max = min;
      // {n,} leaves max unbounded; n greater than m is rejected below.
      if (eat(',')) max = (peek() == '}') ? unbounded : parse_count();
      expect('}', "incomplete quantifier");
      if (min > max) fail("numbers out of order in quantifier");
    } else {
      return atom;
    }
    Node rep;
    rep.kind = Node::Kind::repeat;
    rep.min = min;
    rep.max = max;
    rep.greedy = !eat('?');
    // A half-open range of the group numbers inside the atom. For "(a)(b(c))*", groups_before is 1
    // and group_count_ ends at 3, giving 2 to 4, which covers groups 2 and 3.
    rep.first_group = groups_before + 1;
    rep.end_group = group_count_ + 1;
    rep.kids.push_back(std::move(atom));
    return rep;
  }

  std::uint32_t parse_count() {
    if (!(peek() >= '0' && peek() <= '9')) fail("incomplete quantifier");
    std::uint64_t v = 0;
    while (peek() >= '0' && peek() <= '9') {
      // Saturates one below unbounded, so a count such as {99999999999} neither overflows nor
      // reads as the unbounded marker.
      v = std::min<std::uint64_t>(v * 10 + (p_[i_] - '0'), unbounded - 1);
      ++i_;
    }
    return static_cast<std::uint32_t>(v);
  }

  Node set_node(CharSet set, bool negated = false) {
    Node n;
    n.kind = Node::Kind::set;
    n.index = static_cast<std::uint32_t>(prog_.sets.size());
    prog_.sets.push_back(ClassSet{std::move(set), negated});
    return n;
  }

  Node char_node(char32_t c) {
    Node n;
    n.kind = Node::Kind::chr;
    n.ch = c;
    return n;
  }

  Node parse_atom() {
    const char32_t c = peek();
    switch (c) {
      case '.':
        ++i_;
        return set_node(dot_set());
      case '(':
        return parse_group();
      case '[': {
        ++i_;
        const bool negated = eat('^');
        CharSet set = parse_class_contents();
        expect(']', "missing ']'");
        return set_node(std::move(set), negated);
      }
      case '\\':
        ++i_;
        return parse_atom_escape();
      case '*':
      case '+':
      case '?':
      case '{':
        // fail never returns, so these cases do not fall through.
        fail("nothing to repeat");
      case '}':
      case ']':
        fail("lone quantifier bracket");
      default:
        ++i_;
        return char_node(c);
    }
  }

  Node parse_group() {
    ++i_;  // '('
    Node group;
    group.kind = Node::Kind::group;
    if (eat('?')) {
      if (eat(':')) {
        group.capture = false;
      } else if (eat('<')) {
        std::u32string name = parse_group_name();
        // names_ holds one entry per group, empty for unnamed ones, so an entry's position plus
        // one is its group number.
        if (std::find(names_.begin(), names_.end(), name) != names_.end()) fail("duplicate group name");
        group.capture = true;
        group.index = ++group_count_;
        names_.resize(group.index);
        names_[group.index - 1] = std::move(name);
        prog_.named.resize(group.index);
        prog_.named[group.index - 1] = true;
      } else {
        fail("invalid group");
      }
    } else {
      group.capture = true;
      group.index = ++group_count_;
      names_.resize(group.index);
      prog_.named.resize(group.index);
    }
    group.kids.push_back(parse_disjunction());
    expect(')', "unterminated group");
    return group;
  }

  std::u32string parse_group_name() {
    std::u32string name;
    if (!is_identifier_start(peek())) fail("invalid capture group name");
    name.push_back(p_[i_++]);
    while (is_identifier_part(peek())) name.push_back(p_[i_++]);
    expect('>', "invalid capture group name");
    return name;
  }

  Node parse_atom_escape() {
    if (at_end()) fail("\\ at end of pattern");
    const char32_t c = peek();
    // Class escapes such as \d are tried first. Then a digit 1 to 9 starts a decimal
    // backreference, whose number is checked against the group count only in resolve.
    if (auto set = parse_class_escape()) return set_node(std::move(*set));
    if (c >= '1' && c <= '9') {
      std::uint64_t v = 0;
      while (peek() >= '0' && peek() <= '9') {
        v = std::min<std::uint64_t>(v * 10 + (p_[i_] - '0'), unbounded - 1);
        ++i_;
      }
      Node ref;
      ref.kind = Node::Kind::backref;
      ref.index = static_cast<std::uint32_t>(v);
      return ref;
    }
    if (c == 'k') {
      ++i_;
      expect('<', "invalid named reference");
      Node ref;
      ref.kind = Node::Kind::backref;
      // The name is looked up in resolve, once every group is known.
      ref.ref_name = parse_group_name();
      return ref;
    }
    return char_node(parse_character_escape(false));
  }

  // \d \D \s \S \w \W \p{..} \P{..}, or nothing (position unchanged).
  std::optional<CharSet> parse_class_escape() {
    switch (peek()) {
      case 'd':
        ++i_;
        return digit_set();
      case 'D':
        ++i_;
        return digit_set().complement();
      case 's':
        ++i_;
        return space_set();
      case 'S':
        ++i_;
        return space_set().complement();
      case 'w':
        ++i_;
        return word_set(prog_.ignore_case);
      case 'W':
        ++i_;
        return word_set(prog_.ignore_case).complement();
      case 'p':
      case 'P': {
        const bool negate = p_[i_] == 'P';
        ++i_;
        CharSet s = parse_property();
        return negate ? s.complement() : s;
      }
      default:
        return std::nullopt;
    }
  }

  CharSet parse_property() {
    expect('{', "invalid property name");
    std::string name;
    std::string value;
    bool has_value = false;
    // Characters up to '}' are split at the first '=' into name and value. A second '=', or any
    // character outside A-Z, a-z, 0-9 and '_', is rejected.
    while (!at_end() && peek() != '}') {
      const char32_t c = p_[i_++];
      const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
      if (c == '=' && !has_value) {
        has_value = true;
        continue;
      }
      if (!ok) fail("invalid property name");
      (has_value ? value : name).push_back(static_cast<char>(c));
    }
    expect('}', "invalid property name");
    // An unknown name or value yields no set and becomes a syntax error.
    auto set = property_set(name, has_value ? std::optional<std::string>(value) : std::nullopt);
    if (!set) fail("invalid property name");
    return std::move(*set);
  }

  static int hex_value(char32_t c) {
    if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A' + 10);
    return -1;
  }

  std::optional<char32_t> parse_hex4() {
    // Nothing is consumed unless all four characters are hex digits.
    if (i_ + 4 > p_.size()) return std::nullopt;
    char32_t v = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      const int h = hex_value(p_[i_ + k]);
      if (h < 0) return std::nullopt;
      v = v * 16 + static_cast<char32_t>(h);
    }
    i_ += 4;
    return v;
  }

  // CharacterEscape after the '\', in Unicode mode. In a class, \b is a
  // backspace and the reserved punctuators may be escaped too.
  char32_t parse_character_escape(bool in_class) {
    if (at_end()) fail("\\ at end of pattern");
    const char32_t c = p_[i_++];
    switch (c) {
      case 'f':
        return 0x0C;
      case 'n':
        return 0x0A;
      case 'r':
        return 0x0D;
      case 't':
        return 0x09;
      case 'v':
        return 0x0B;
      case 'c': {
        const char32_t l = peek();
        if ((l >= 'a' && l <= 'z') || (l >= 'A' && l <= 'Z')) {
          ++i_;
          // The letter's code modulo 32; for example, \cJ is 74 % 32 = 10.
          return l % 32;
        }
        fail("invalid unicode escape");
      }
      case '0':
        // \0 may not be followed by another digit.
        if (peek() >= '0' && peek() <= '9') fail("invalid decimal escape");
        return 0;
      case 'x': {
        const int h1 = hex_value(peek());
        const int h2 = hex_value(peek(1));
        if (h1 < 0 || h2 < 0) fail("invalid escape");
        i_ += 2;
        return static_cast<char32_t>(h1 * 16 + h2);
      }
      case 'u': {
        if (eat('{')) {
          char32_t v = 0;
          std::size_t digits = 0;
          while (hex_value(peek()) >= 0) {
            v = v * 16 + static_cast<char32_t>(hex_value(p_[i_++]));
            ++digits;
            // Checked after each digit, so a long run of digits cannot overflow v.
            if (v > max_code_point) fail("invalid unicode escape");
          }
          if (digits == 0) fail("invalid unicode escape");
          expect('}', "invalid unicode escape");
          return v;
        }
        auto lead = parse_hex4();
        if (!lead) fail("invalid unicode escape");
        if (*lead >= 0xD800 && *lead <= 0xDBFF && peek() == '\\' && peek(1) == 'u') {
          const std::size_t save = i_;
          i_ += 2;
          auto trail = parse_hex4();
          if (trail && *trail >= 0xDC00 && *trail <= 0xDFFF) {
            return 0x10000 + ((*lead - 0xD800) << 10) + (*trail - 0xDC00);
          }
          i_ = save;
        }
        return *lead;
      }
      default:
        break;
    }
    // Syntax characters always escape to themselves. Other identity escapes are errors, except the
    // class-only cases below.
    static constexpr std::u32string_view syntax = U"^$\\.*+?()[]{}|/";
    if (syntax.find(c) != std::u32string_view::npos) return c;
    if (in_class) {
      if (c == 'b') return 0x08;
      static constexpr std::u32string_view reserved = U"&-!#%,:;<=>@`~";
      if (reserved.find(c) != std::u32string_view::npos) return c;
    }
    fail("invalid escape");
  }

  // ClassSetExpression (v-flag syntax): a union with ranges, or an
  // intersection, or a subtraction of operands.
  CharSet parse_class_contents() {
    DepthGuard guard(depth_);
    // [] is the empty set; for [^] the caller complements it.
    if (peek() == ']') return {};
    CharSet acc = parse_class_operand();
    // Set-operation mode: after the first operand, every operator must be the same one. So
    // "[a&&b--c]" stops at "--" and fails at the ']' check, and "&&&" is rejected too.
    if (looking_at(U"&&") || looking_at(U"--")) {
      const bool intersect = peek() == '&';
      const std::u32string_view op = intersect ? U"&&" : U"--";
      while (looking_at(op)) {
        i_ += 2;
        if (intersect && peek() == '&') fail("invalid set operation");
        CharSet rhs = parse_class_operand();
        acc = intersect ? acc.intersect(rhs) : acc.subtract(rhs);
      }
      if (peek() != ']') fail("invalid set operation");
      return acc;
    }
    // Union mode: last is the preceding single character, the only thing a '-' can start a range
    // from.
    std::optional<char32_t> last = last_single_;
    for (;;) {
      // For "[a-z]", 'a' sets last, then '-' and 'z' add a..z and last is reset, so a following
      // '-' is not a range. Such a '-' reaches parse_class_operand and is rejected there.
      if (peek() == '-' && last && !looking_at(U"--")) {
        ++i_;
        CharSet hi = parse_class_operand();
        // The upper end must itself be a single character, so "[a-\d]" is an error.
        if (!last_single_) fail("invalid character class range");
        if (*last > *last_single_) fail("range out of order in character class");
        acc.add(*last, *last_single_);
        last.reset();
      }
      if (at_end() || peek() == ']') break;
      if (looking_at(U"&&") || looking_at(U"--")) fail("invalid set operation");
      acc.add(parse_class_operand());
      last = last_single_;
    }
    return acc;
  }

  // One ClassSetOperand; sets last_single_ when it was a single character
  // (the only kind that may end a range).
  CharSet parse_class_operand() {
    last_single_.reset();
    if (at_end()) fail("missing ']'");
    const char32_t c = peek();
    CharSet s;
    if (c == '[') {
      ++i_;
      const bool negated = eat('^');
      s = parse_class_contents();
      expect(']', "missing ']'");
      return negated ? s.complement() : s;
    }
    if (c == '\\') {
      ++i_;
      if (auto set = parse_class_escape()) return *set;
      // Alternatives separated by '|' are added as single characters; an alternative of any other
      // length, including an empty one, is an error.
      if (eat('q')) {
        expect('{', "invalid escape");
        for (;;) {
          std::u32string alternative;
          while (!at_end() && peek() != '|' && peek() != '}') {
            if (eat('\\')) {
              alternative.push_back(parse_character_escape(true));
            } else {
              alternative.push_back(p_[i_++]);
            }
          }
          if (alternative.size() != 1) fail("class strings are not supported");
          s.add(alternative[0]);
          if (eat('}')) break;
          expect('|', "invalid escape");
        }
        return s;
      }
      const char32_t e = parse_character_escape(true);
      s.add(e);
      last_single_ = e;
      return s;
    }
    static constexpr std::u32string_view syntax = U"()[]{}/-\\|";
    // Unescaped syntax characters are errors inside a class, and so are doubled reserved
    // punctuators such as "!!".
    if (syntax.find(c) != std::u32string_view::npos) fail("invalid character in character class");
    static constexpr std::u32string_view doubled = U"&!#$%*+,.:;<=>?@^`~";
    if (doubled.find(c) != std::u32string_view::npos && peek(1) == c) {
      fail("invalid set operation in character class");
    }
    ++i_;
    s.add(c);
    last_single_ = c;
    return s;
  }

  // A named reference becomes its group number (position in names_ plus one), and a numbered
  // reference must not exceed the final group count. Doing this after parsing lets references
  // point forward.
  void resolve(Node& n) {
    if (n.kind == Node::Kind::backref) {
      if (!n.ref_name.empty()) {
        auto it = std::find(names_.begin(), names_.end(), n.ref_name);
        if (it == names_.end()) fail("invalid named capture referenced");
        n.index = static_cast<std::uint32_t>(it - names_.begin()) + 1;
      } else if (n.index > group_count_) {
        fail("invalid backreference");
      }
    }
    for (auto& k : n.kids) resolve(k);
  }

 public:
  std::uint32_t group_count() const { return group_count_; }

 private:
  std::u32string_view p_;
  Program& prog_;
  std::size_t i_ = 0;
  int depth_ = 0;
  std::uint32_t group_count_ = 0;
  std::vector<std::u32string> names_;
  std::optional<char32_t> last_single_;
};

}  // namespace

kelo::Result<Node, std::string> parse_pattern(std::u32string_view pattern, Program& program) {
  try {
    Parser parser(pattern, program);
    Node root = parser.parse();
    // The resize leaves named with exactly one entry per capturing group.
    program.capture_count = parser.group_count();
    program.named.resize(program.capture_count);
    return root;
  } catch (const SyntaxError& e) {
    return kelo::unexpected(e.message);
  }
}

}  // namespace kelo::regex
