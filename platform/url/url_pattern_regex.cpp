/*
 * Compiles regular expressions written in JavaScript's Unicode-mode syntax, including v-flag class
 * set operations, and runs them with a backtracking matcher over code points. RegExp::compile
 * hands the pattern to Parser, which builds a Node tree and appends each character class to
 * Program::sets and each group's name flag to Program::named. Compiler then flattens the tree into
 * Program::code, and a final match instruction ends it. RegExp::exec runs one Vm at each start
 * position in turn; the Vm keeps capture slots, loop counters and an undo stack, and one step
 * budget covers all starts. UTF-8 conversion and identifier tests built on GLib's Unicode tables
 * sit alongside.
 */
#include "platform/url/url_pattern_regex.h"

#include <glib.h>

#include <algorithm>
#include <array>
#include <limits>
#include <map>
#include <mutex>

namespace kelo::url {

// ---------------------------------------------------------------------------
// UTF-8 and identifiers

std::u32string to_code_points(std::string_view utf8) {
  // Decodes one sequence at a time. Each ill-formed sequence becomes a single U+FFFD, so the
  // result is always valid Unicode scalar values and never longer than the input in units.
  std::u32string out;
  // One code point never takes fewer than one byte, so the byte count is an upper bound.
  out.reserve(utf8.size());
  std::size_t i = 0;
  const std::size_t n = utf8.size();
  while (i < n) {
    const auto b0 = static_cast<unsigned char>(utf8[i]);
    if (b0 < 0x80) {
      out.push_back(b0);
      ++i;
      continue;
    }
    std::size_t need = 0;
    char32_t cp = 0;
    // lower and upper bound only the first continuation byte and are reset to 80-BF after it.
    // Narrowing them for E0, ED, F0 and F4 rejects overlong forms, encoded surrogates and values
    // above 0x10FFFF at the earliest byte.
    unsigned char lower = 0x80;
    unsigned char upper = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
      need = 1;
      cp = b0 & 0x1Fu;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
      need = 2;
      cp = b0 & 0x0Fu;
      if (b0 == 0xE0) lower = 0xA0;
      if (b0 == 0xED) upper = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
      need = 3;
      cp = b0 & 0x07u;
      if (b0 == 0xF0) lower = 0x90;
      if (b0 == 0xF4) upper = 0x8F;
    } else {
      out.push_back(0xFFFD);
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    bool ok = true;
    for (std::size_t k = 0; k < need; ++k, ++j) {
      if (j >= n) {
        ok = false;
        break;
      }
      const auto b = static_cast<unsigned char>(utf8[j]);
      if (b < lower || b > upper) {
        ok = false;
        break;
      }
      lower = 0x80;
      upper = 0xBF;
      cp = (cp << 6) | (b & 0x3Fu);
    }
    if (!ok) {
      // The maximal subpart is replaced by one U+FFFD; decoding resumes at the
      // byte that broke the sequence.
      out.push_back(0xFFFD);
      // j points at the offending byte, or at n. Example: E2 82 41 gives U+FFFD, then decoding
      // restarts at 41 and yields 'A'.
      i = j;
      continue;
    }
    out.push_back(cp);
    i = j;
  }
  return out;
}

void append_utf8(std::string& out, char32_t c) {
  // Surrogates and values past 0x10FFFF cannot be encoded as UTF-8, so they are written as U+FFFD
  // instead.
  if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) c = 0xFFFD;
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::string to_utf8(std::u32string_view code_points) {
  std::string out;
  // Each code point takes at least one byte, so this reserves a lower bound.
  out.reserve(code_points.size());
  for (char32_t c : code_points) append_utf8(out, c);
  return out;
}

namespace {

// All non-ASCII classification goes through GLib's general category lookup.
GUnicodeType category_of(char32_t c) { return g_unichar_type(static_cast<gunichar>(c)); }

// Letters of every kind and letter numbers, plus the Other_ID_Start list below.
bool is_id_start_category(char32_t c) {
  switch (category_of(c)) {
    case G_UNICODE_UPPERCASE_LETTER:
    case G_UNICODE_LOWERCASE_LETTER:
    case G_UNICODE_TITLECASE_LETTER:
    case G_UNICODE_MODIFIER_LETTER:
    case G_UNICODE_OTHER_LETTER:
    case G_UNICODE_LETTER_NUMBER:
      return true;
    default:
      // Other_ID_Start.
      return c == 0x1885 || c == 0x1886 || c == 0x2118 || c == 0x212E || c == 0x309B || c == 0x309C;
  }
}

}  // namespace

bool is_identifier_start(char32_t c) noexcept {
  // ASCII is decided directly; digits may not start an identifier.
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '$' || c == '_';
  if (c > 0x10FFFF) return false;
  return is_id_start_category(c);
}

// Accepts everything is_identifier_start accepts, plus digits, marks and connector punctuation.
bool is_identifier_part(char32_t c) noexcept {
  if (c < 0x80) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '$' || c == '_';
  }
  if (c > 0x10FFFF) return false;
  // These two code points are accepted outright, before any category lookup.
  if (c == 0x200C || c == 0x200D) return true;
  if (is_id_start_category(c)) return true;
  switch (category_of(c)) {
    case G_UNICODE_NON_SPACING_MARK:
    case G_UNICODE_SPACING_MARK:
    case G_UNICODE_DECIMAL_NUMBER:
    case G_UNICODE_CONNECT_PUNCTUATION:
      return true;
    default:
      // Other_ID_Continue.
      return c == 0x00B7 || c == 0x0387 || (c >= 0x1369 && c <= 0x1371) || c == 0x19DA;
  }
}

// ---------------------------------------------------------------------------
// Code point sets

namespace {

// Upper end of every set; complement() and set_of() fill up to it.
constexpr char32_t max_code_point = 0x10FFFF;

// Sorted, disjoint, non-adjacent closed ranges.
class CharSet {
 public:
  // Each add re-sorts and merges, so the invariant holds after every call at O(n log n) cost per
  // add.
  void add(char32_t lo, char32_t hi) {
    ranges_.emplace_back(lo, hi);
    normalize();
  }
  void add(char32_t c) { add(c, c); }
  // Ranges already sorted and disjoint.
  static CharSet from_sorted(std::vector<std::pair<char32_t, char32_t>> ranges) {
    CharSet s;
    // normalize() still runs, so touching or overlapping input ranges are merged anyway.
    s.ranges_ = std::move(ranges);
    s.normalize();
    return s;
  }
  void add(const CharSet& other) {
    ranges_.insert(ranges_.end(), other.ranges_.begin(), other.ranges_.end());
    normalize();
  }
  [[nodiscard]] bool contains(char32_t c) const {
    // Binary search for the first range starting after c; c is a member only if the range before
    // it reaches c.
    auto it = std::upper_bound(ranges_.begin(), ranges_.end(), c,
                               [](char32_t v, const std::pair<char32_t, char32_t>& r) { return v < r.first; });
    if (it == ranges_.begin()) return false;
    --it;
    return c <= it->second;
  }
  [[nodiscard]] CharSet complement() const {
    CharSet out;
    // Walks the gaps between ranges. Example: {[0x30,0x39]} gives [0,0x2F] and [0x3A,0x10FFFF]; an
    // empty set gives [0,0x10FFFF].
    char32_t next = 0;
    for (const auto& [lo, hi] : ranges_) {
      if (lo > next) out.ranges_.emplace_back(next, lo - 1);
      next = hi + 1;
    }
    if (next <= max_code_point) out.ranges_.emplace_back(next, max_code_point);
    return out;
  }
  [[nodiscard]] CharSet intersect(const CharSet& other) const {
    // Two-pointer walk over both sorted lists, keeping each nonempty overlap and advancing
    // whichever range ends first.
    CharSet out;
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < ranges_.size() && j < other.ranges_.size()) {
      const char32_t lo = std::max(ranges_[i].first, other.ranges_[j].first);
      const char32_t hi = std::min(ranges_[i].second, other.ranges_[j].second);
      if (lo <= hi) out.ranges_.emplace_back(lo, hi);
      if (ranges_[i].second < other.ranges_[j].second) {
        ++i;
      } else {
        ++j;
      }
    }
    return out;
  }
  // A minus B is computed as A intersected with the complement of B.
  [[nodiscard]] CharSet subtract(const CharSet& other) const { return intersect(other.complement()); }

  // Whether c is the only member (for range ends).
  [[nodiscard]] std::optional<char32_t> single() const {
    if (ranges_.size() == 1 && ranges_[0].first == ranges_[0].second) return ranges_[0].first;
    return std::nullopt;
  }

 private:
  void normalize() {
    // Sorting by start and then merging ranges that overlap or touch restores the invariant; [a-c]
    // and [d-f] merge into [a-f] because 'd' is 'c' + 1.
    std::sort(ranges_.begin(), ranges_.end());
    std::vector<std::pair<char32_t, char32_t>> merged;
    for (const auto& r : ranges_) {
      if (!merged.empty() && r.first <= merged.back().second + 1) {
        merged.back().second = std::max(merged.back().second, r.second);
      } else {
        merged.push_back(r);
      }
    }
    ranges_ = std::move(merged);
  }
  std::vector<std::pair<char32_t, char32_t>> ranges_;
};

// ASCII digits only, as \d is defined; Unicode digits need \p{Nd}.
CharSet digit_set() {
  CharSet s;
  s.add('0', '9');
  return s;
}

// Backs \w, \W and the word-boundary tests. Under ignore_case, the two extra code points let
// case-folded matching see them as word characters.
CharSet word_set(bool ignore_case) {
  CharSet s;
  s.add('a', 'z');
  s.add('A', 'Z');
  s.add('0', '9');
  s.add('_');
  if (ignore_case) {
    // Characters whose simple case folding lands in [a-z].
    s.add(0x017F);
    s.add(0x212A);
  }
  return s;
}

CharSet space_set() {
  CharSet s;
  // The members of \s and of \p{White_Space}: the listed single code points and the 0x2000-0x200A
  // range.
  for (char32_t c : {0x09u, 0x0Au, 0x0Bu, 0x0Cu, 0x0Du, 0x20u, 0xA0u, 0x1680u, 0x2028u, 0x2029u, 0x202Fu, 0x205Fu,
                     0x3000u, 0xFEFFu}) {
    s.add(c);
  }
  s.add(0x2000, 0x200A);
  return s;
}

CharSet dot_set() {
  CharSet s;
  s.add('\n');
  s.add('\r');
  s.add(0x2028, 0x2029);
  // '.' matches anything except \n, \r and 0x2028-0x2029; no option here makes it match those.
  return s.complement();
}

template <typename Pred>
CharSet set_of(Pred pred) {
  // Tests all 0x110000 code points, which is costly; parse_property caches each result for this
  // reason.
  std::vector<std::pair<char32_t, char32_t>> ranges;
  char32_t start = 0;
  bool in = false;
  for (char32_t c = 0; c <= max_code_point; ++c) {
    const bool p = pred(c);
    if (p && !in) {
      start = c;
      in = true;
    } else if (!p && in) {
      ranges.emplace_back(start, c - 1);
      in = false;
    }
  }
  // Closes a run that is still open at the last code point.
  if (in) ranges.emplace_back(start, max_code_point);
  return CharSet::from_sorted(std::move(ranges));
}

char32_t simple_fold(char32_t c) {
  // ASCII folds by mapping A-Z down by 32; anything else is left to GLib.
  if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + 32 : c;
  // Dotted and dotless i fold only under Turkic rules, which JavaScript does not use.
  if (c == 0x130 || c == 0x131 || c > max_code_point || (c >= 0xD800 && c <= 0xDFFF)) return c;
  // Mapping to upper case and then back to lower case brings case variants to one form; for
  // example U+017F maps up to 'S' and then down to 's'.
  return g_unichar_tolower(g_unichar_toupper(static_cast<gunichar>(c)));
}

// ---------------------------------------------------------------------------
// Syntax tree

struct Node {
  // One syntax-tree node; which fields matter depends on kind.
  enum class Kind { empty, chr, set, seq, alt, group, look, bol, eol, word_b, not_word_b, backref, repeat };
  Kind kind = Kind::empty;
  char32_t ch = 0;
  std::uint32_t index = 0;  // set index, group number, or backreference number
  std::uint32_t min = 0;
  std::uint32_t max = 0;
  bool greedy = true;
  bool negate = false;
  bool behind = false;
  bool capture = false;
  // Used by repeat: capture slots 2*first_group up to 2*end_group are cleared at the start of each
  // iteration.
  std::uint32_t first_group = 0;  // repeat: capturing groups [first_group, end_group) inside
  std::uint32_t end_group = 0;
  std::u32string ref_name;  // named backreference, resolved after parsing
  std::vector<Node> kids;
};

// Marks a repeat with no upper bound; parse_count clamps explicit counts below it, so a written
// count never means unbounded.
constexpr std::uint32_t unbounded = std::numeric_limits<std::uint32_t>::max();

// Negation is kept beside the set rather than applied to it, so set_matches can try case variants
// first and invert afterwards.
struct ClassSet {
  CharSet set;
  bool negated = false;
};

// Thrown anywhere in parsing, including static helpers and DepthGuard, and caught only in
// RegExp::compile.
struct SyntaxError {
  std::string message;
};

// Instruction set of the backtracking VM; operands live in Inst::a, b and c.
enum class Op : std::uint8_t {
  match,
  chr,
  set,
  split,
  jmp,
  save,
  bol,
  eol,
  word_b,
  not_word_b,
  backref,
  look,
  rep_init,
  rep_loop,
  rep_body,
  rep_end,
  star,  // greedy repeat of the single chr/set instruction that follows
};

struct Inst {
  Op op = Op::match;
  bool back = false;  // moves backwards (inside a lookbehind)
  bool flag = false;  // look: negative
  // Operands: chr keeps a code point in a; set keeps a sets index; split keeps the first branch in
  // a and the alternative in b; jmp and save use a; look has sub-program start a and continuation
  // b; rep_* keep a loop index in a; star keeps min in a and max in b.
  std::uint32_t a = 0;
  std::uint32_t b = 0;
  std::uint32_t c = 0;
};

// Static description of one general repeat. The VM keeps the current iteration count and start
// position per loop separately.
struct Loop {
  std::uint32_t min = 0;
  std::uint32_t max = 0;
  bool greedy = true;
  std::uint32_t first_slot = 0;
  std::uint32_t end_slot = 0;
  std::uint32_t loop_pc = 0;
};

}  // namespace

// Everything compile produces. It is shared by RegExp copies and only read while matching.
struct RegExp::Program {
  std::vector<Inst> code;
  std::vector<ClassSet> sets;
  std::vector<Loop> loops;
  std::size_t capture_count = 0;
  // One flag per capturing group, in group order, set for groups written with a name.
  std::vector<bool> named;
  bool ignore_case = false;
  // True when the top-level sequence starts with '^'; exec then tries only start 0.
  bool anchored = false;
  CharSet word;
};

namespace {

// Bounds recursion depth for groups, lookarounds and nested classes, so deep patterns fail with
// SyntaxError instead of overflowing the stack.
constexpr int max_nesting = 200;

class Parser {
 public:
  // Recursive descent over the code points of the pattern, with i_ as the cursor. Sets and named
  // flags go straight into the program.
  Parser(std::u32string_view pattern, RegExp::Program& program) : p_(pattern), prog_(program) {}

  Node parse() {
    Node root = parse_disjunction();
    // parse_alternative stops only at '|' or ')', and parse_disjunction consumes every '|', so
    // leftover input starts with an unmatched ')'.
    if (i_ < p_.size()) fail(p_[i_] == ')' ? "unmatched ')'" : "unexpected character");
    // References are checked only after the whole pattern is read, so a backreference may name a
    // group that appears later in the pattern.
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
    // Counts nesting up on entry and down on exit, including when an exception unwinds.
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
    // A lone alternative comes back as its seq node, with no alt wrapper.
    Node first = parse_alternative();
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
    if (c == '^') {
      ++i_;
      return simple(Node::Kind::bol);
    }
    if (c == '$') {
      ++i_;
      return simple(Node::Kind::eol);
    }
    // \b and \B are assertions here; in a class, \b is a backspace handled by
    // parse_character_escape.
    if (c == '\\' && (peek(1) == 'b' || peek(1) == 'B')) {
      i_ += 2;
      return simple(c == '\\' && p_[i_ - 1] == 'b' ? Node::Kind::word_b : Node::Kind::not_word_b);
    }
    // Assertions return before parse_quantifier, so a quantifier after one reaches parse_atom and
    // fails with "nothing to repeat".
    if (looking_at(U"(?=") || looking_at(U"(?!") || looking_at(U"(?<=") || looking_at(U"(?<!")) {
      Node look;
      look.kind = Node::Kind::look;
      // The cursor is on '(', so the third character is '<' only for lookbehind.
      look.behind = peek(2) == '<';
      i_ += look.behind ? 3 : 2;
      look.negate = eat('!');
      if (!look.negate) eat('=');
      look.kids.push_back(parse_disjunction());
      expect(')', "missing ')' after lookaround");
      return look;
    }
    // Groups opened inside the atom are numbered above this count, which gives the range a repeat
    // must reset.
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
      // "{n,}" has no upper bound; "{n,m}" reads the second count.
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
    // A trailing '?' after any quantifier makes it lazy.
    rep.greedy = !eat('?');
    // Example: with two groups already open, "(c)+" gets first_group 3 and end_group 4, covering
    // slots 6 and 7.
    rep.first_group = groups_before + 1;
    rep.end_group = group_count_ + 1;
    rep.kids.push_back(std::move(atom));
    return rep;
  }

  // Clamps at unbounded - 1, so "{99999999999}" becomes 4294967294 rather than overflowing or
  // meaning unbounded.
  std::uint32_t parse_count() {
    if (!(peek() >= '0' && peek() <= '9')) fail("incomplete quantifier");
    std::uint64_t v = 0;
    while (peek() >= '0' && peek() <= '9') {
      v = std::min<std::uint64_t>(v * 10 + (p_[i_] - '0'), unbounded - 1);
      ++i_;
    }
    return static_cast<std::uint32_t>(v);
  }

  Node set_node(CharSet set, bool negated = false) {
    Node n;
    n.kind = Node::Kind::set;
    // Nodes refer to sets by index into prog_.sets, which the compiler copies into set
    // instructions.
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
      // fail never returns, so these cases do not fall through.
      case '*':
      case '+':
      case '?':
      case '{':
        fail("nothing to repeat");
      case '}':
      case ']':
        fail("lone quantifier bracket");
      default:
        // Any other code point, including non-ASCII, matches itself.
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
        if (std::find(names_.begin(), names_.end(), name) != names_.end()) fail("duplicate group name");
        group.capture = true;
        group.index = ++group_count_;
        // names_ and prog_.named are indexed by group number minus one; unnamed groups leave an
        // empty name and a false flag.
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

  // Names use the same identifier rules as JavaScript, so "(?<1a>" fails at its first character.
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
    // \d, \w, \p{..} and the like are tried first; they leave the cursor in place when they do not
    // apply.
    if (auto set = parse_class_escape()) return set_node(std::move(*set));
    // Only a nonzero first digit starts a backreference; "\0" stays a character escape. All
    // further digits are taken, so "\12" is reference 12 and is rejected later if that group does
    // not exist.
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
        // The set depends on the case mode read from the program, which compile sets before
        // parsing.
        return word_set(prog_.ignore_case);
      case 'W':
        ++i_;
        return word_set(prog_.ignore_case).complement();
      case 'p':
      case 'P': {
        // \P{..} is the complement of the named property.
        const bool negate = p_[i_] == 'P';
        ++i_;
        CharSet s = parse_property();
        return negate ? s.complement() : s;
      }
      default:
        return std::nullopt;
    }
  }

  // Reads "\p{Name}" or "\p{Name=Value}"; the name and value may use only ASCII letters, digits
  // and '_'.
  CharSet parse_property() {
    expect('{', "invalid property name");
    std::string name;
    std::string value;
    bool has_value = false;
    while (!at_end() && peek() != '}') {
      const char32_t c = p_[i_++];
      const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
      // Only the first '=' separates; a second one is not a name character and fails.
      if (c == '=' && !has_value) {
        has_value = true;
        continue;
      }
      if (!ok) fail("invalid property name");
      (has_value ? value : name).push_back(static_cast<char>(c));
    }
    expect('}', "invalid property name");
    // Property sets take a scan of all code points to build: build each once.
    static std::mutex cache_mutex;
    static std::map<std::string, CharSet> cache;
    const std::string key = has_value ? name + "=" + value : name;
    {
      // Lookup and insertion each take the lock, but the set is built without it, so other
      // patterns are not blocked during a full scan.
      std::lock_guard<std::mutex> lock(cache_mutex);
      if (auto it = cache.find(key); it != cache.end()) return it->second;
    }
    CharSet set = property_set(name, value, has_value);
    std::lock_guard<std::mutex> lock(cache_mutex);
    // If two threads built the same key at once, emplace keeps the first entry and both return it.
    // Failing names throw before this point and are never cached.
    return cache.emplace(key, std::move(set)).first->second;
  }

  static CharSet property_set(const std::string& name, const std::string& value, bool has_value) {
    if (has_value) {
      // "gc=" and "General_Category=" take a category name. Both script spellings take a script
      // name; anything else fails.
      if (name == "General_Category" || name == "gc") return category_property(value);
      if (name == "Script" || name == "sc" || name == "Script_Extensions" || name == "scx") {
        return script_property(value);
      }
      fail("invalid property name");
    }
    // A lone name is tried as a binary property first, then as a general category.
    if (auto s = binary_property(name)) return *s;
    return category_property(name);
  }

  // Returns nullopt for names it does not know, so the caller can fall back to categories.
  static std::optional<CharSet> binary_property(const std::string& name) {
    if (name == "Any") {
      CharSet s;
      s.add(0, max_code_point);
      return s;
    }
    if (name == "ASCII") {
      CharSet s;
      s.add(0, 0x7F);
      return s;
    }
    if (name == "ASCII_Hex_Digit" || name == "AHex") {
      CharSet s;
      s.add('0', '9');
      s.add('a', 'f');
      s.add('A', 'F');
      return s;
    }
    if (name == "Assigned") {
      return set_of([](char32_t c) { return category_of(c) != G_UNICODE_UNASSIGNED; });
    }
    if (name == "Alphabetic" || name == "Alpha") {
      return set_of([](char32_t c) { return g_unichar_isalpha(static_cast<gunichar>(c)) != 0; });
    }
    if (name == "Uppercase" || name == "Upper") {
      return set_of([](char32_t c) { return g_unichar_isupper(static_cast<gunichar>(c)) != 0; });
    }
    if (name == "Lowercase" || name == "Lower") {
      return set_of([](char32_t c) { return g_unichar_islower(static_cast<gunichar>(c)) != 0; });
    }
    // White_Space reuses the \s set.
    if (name == "White_Space" || name == "space") return space_set();
    return std::nullopt;
  }

  static CharSet category_property(const std::string& name) {
    struct Category {
      const char* short_name;
      const char* long_name;
      std::uint64_t mask;
    };
    // Each GLib category becomes one bit, so a table entry's mask is the union of the categories
    // it covers.
    auto bit = [](GUnicodeType t) { return std::uint64_t{1} << static_cast<unsigned>(t); };
    const std::uint64_t lu = bit(G_UNICODE_UPPERCASE_LETTER);
    const std::uint64_t ll = bit(G_UNICODE_LOWERCASE_LETTER);
    const std::uint64_t lt = bit(G_UNICODE_TITLECASE_LETTER);
    const std::uint64_t lm = bit(G_UNICODE_MODIFIER_LETTER);
    const std::uint64_t lo = bit(G_UNICODE_OTHER_LETTER);
    const std::uint64_t mn = bit(G_UNICODE_NON_SPACING_MARK);
    const std::uint64_t mc = bit(G_UNICODE_SPACING_MARK);
    const std::uint64_t me = bit(G_UNICODE_ENCLOSING_MARK);
    const std::uint64_t nd = bit(G_UNICODE_DECIMAL_NUMBER);
    const std::uint64_t nl = bit(G_UNICODE_LETTER_NUMBER);
    const std::uint64_t no = bit(G_UNICODE_OTHER_NUMBER);
    const std::uint64_t pc = bit(G_UNICODE_CONNECT_PUNCTUATION);
    const std::uint64_t pd = bit(G_UNICODE_DASH_PUNCTUATION);
    const std::uint64_t ps = bit(G_UNICODE_OPEN_PUNCTUATION);
    const std::uint64_t pe = bit(G_UNICODE_CLOSE_PUNCTUATION);
    const std::uint64_t pi = bit(G_UNICODE_INITIAL_PUNCTUATION);
    const std::uint64_t pf = bit(G_UNICODE_FINAL_PUNCTUATION);
    const std::uint64_t po = bit(G_UNICODE_OTHER_PUNCTUATION);
    const std::uint64_t sm = bit(G_UNICODE_MATH_SYMBOL);
    const std::uint64_t sc = bit(G_UNICODE_CURRENCY_SYMBOL);
    const std::uint64_t sk = bit(G_UNICODE_MODIFIER_SYMBOL);
    const std::uint64_t so = bit(G_UNICODE_OTHER_SYMBOL);
    const std::uint64_t zs = bit(G_UNICODE_SPACE_SEPARATOR);
    const std::uint64_t zl = bit(G_UNICODE_LINE_SEPARATOR);
    const std::uint64_t zp = bit(G_UNICODE_PARAGRAPH_SEPARATOR);
    const std::uint64_t cc = bit(G_UNICODE_CONTROL);
    const std::uint64_t cf = bit(G_UNICODE_FORMAT);
    const std::uint64_t cs = bit(G_UNICODE_SURROGATE);
    const std::uint64_t co = bit(G_UNICODE_PRIVATE_USE);
    const std::uint64_t cn = bit(G_UNICODE_UNASSIGNED);
    // Each entry accepts its short or its long name; group entries such as "L" OR together their
    // members' bits.
    const std::array<Category, 38> table{{
        {"L", "Letter", lu | ll | lt | lm | lo},
        {"LC", "Cased_Letter", lu | ll | lt},
        {"Lu", "Uppercase_Letter", lu},
        {"Ll", "Lowercase_Letter", ll},
        {"Lt", "Titlecase_Letter", lt},
        {"Lm", "Modifier_Letter", lm},
        {"Lo", "Other_Letter", lo},
        {"M", "Mark", mn | mc | me},
        {"Mn", "Nonspacing_Mark", mn},
        {"Mc", "Spacing_Mark", mc},
        {"Me", "Enclosing_Mark", me},
        {"N", "Number", nd | nl | no},
        {"Nd", "Decimal_Number", nd},
        {"Nl", "Letter_Number", nl},
        {"No", "Other_Number", no},
        {"P", "Punctuation", pc | pd | ps | pe | pi | pf | po},
        {"Pc", "Connector_Punctuation", pc},
        {"Pd", "Dash_Punctuation", pd},
        {"Ps", "Open_Punctuation", ps},
        {"Pe", "Close_Punctuation", pe},
        {"Pi", "Initial_Punctuation", pi},
        {"Pf", "Final_Punctuation", pf},
        {"Po", "Other_Punctuation", po},
        {"S", "Symbol", sm | sc | sk | so},
        {"Sm", "Math_Symbol", sm},
        {"Sc", "Currency_Symbol", sc},
        {"Sk", "Modifier_Symbol", sk},
        {"So", "Other_Symbol", so},
        {"Z", "Separator", zs | zl | zp},
        {"Zs", "Space_Separator", zs},
        {"Zl", "Line_Separator", zl},
        {"Zp", "Paragraph_Separator", zp},
        {"C", "Other", cc | cf | cs | co | cn},
        {"Cc", "Control", cc},
        {"Cf", "Format", cf},
        {"Cs", "Surrogate", cs},
        {"Co", "Private_Use", co},
        {"Cn", "Unassigned", cn},
    }};
    for (const auto& cat : table) {
      if (name == cat.short_name || name == cat.long_name) {
        const std::uint64_t mask = cat.mask;
        // Example: for "L" a code point passes when its category is any of the five letter kinds;
        // the whole set is built in one scan.
        return set_of([mask](char32_t c) { return (mask >> static_cast<unsigned>(category_of(c)) & 1u) != 0; });
      }
    }
    fail("invalid property name");
  }

  // Script values are given either as one of the long names below or directly as a four-letter
  // code.
  static CharSet script_property(const std::string& name) {
    static constexpr std::array<std::pair<const char*, const char*>, 14> long_names{{
        {"Latin", "Latn"},
        {"Greek", "Grek"},
        {"Cyrillic", "Cyrl"},
        {"Han", "Hani"},
        {"Arabic", "Arab"},
        {"Hebrew", "Hebr"},
        {"Hiragana", "Hira"},
        {"Katakana", "Kana"},
        {"Hangul", "Hang"},
        {"Thai", "Thai"},
        {"Devanagari", "Deva"},
        {"Common", "Zyyy"},
        {"Inherited", "Zinh"},
        {"Armenian", "Armn"},
    }};
    std::string code = name;
    for (const auto& [long_name, iso] : long_names) {
      // Names not in the table pass through unchanged and must then be a four-letter code.
      if (name == long_name) code = iso;
    }
    if (code.size() != 4) fail("invalid property name");
    // Packs the four code letters with the first in the highest byte, the form GLib's ISO 15924
    // lookup reads; "Latin" becomes "Latn" before packing.
    const guint32 iso = (static_cast<guint32>(static_cast<unsigned char>(code[0])) << 24) |
                        (static_cast<guint32>(static_cast<unsigned char>(code[1])) << 16) |
                        (static_cast<guint32>(static_cast<unsigned char>(code[2])) << 8) |
                        static_cast<guint32>(static_cast<unsigned char>(code[3]));
    const GUnicodeScript script = g_unicode_script_from_iso15924(iso);
    // The lookup reports an unknown code as the unknown script, so only the code that names that
    // script itself is accepted with that answer.
    if (script == G_UNICODE_SCRIPT_UNKNOWN && code != "Zzzz") fail("invalid property name");
    return set_of([script](char32_t c) { return g_unichar_get_script(static_cast<gunichar>(c)) == script; });
  }

  static int hex_value(char32_t c) {
    if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A' + 10);
    return -1;
  }

  // Needs exactly four hex digits; on failure it leaves the cursor where it was.
  std::optional<char32_t> parse_hex4() {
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
    // The cursor is just past the backslash; the escape character is consumed here.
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
          // The letter's value mod 32 gives the control character; both 'J' (0x4A) and 'j' (0x6A)
          // give 0x0A.
          return l % 32;
        }
        fail("invalid unicode escape");
      }
      case '0':
        // "\0" followed by a digit would be a legacy octal escape, which is rejected.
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
    static constexpr std::u32string_view syntax = U"^$\\.*+?()[]{}|/";
    // Syntax characters, and '/', may always be escaped to stand for themselves.
    if (syntax.find(c) != std::u32string_view::npos) return c;
    if (in_class) {
      if (c == 'b') return 0x08;
      static constexpr std::u32string_view reserved = U"&-!#%,:;<=>@`~";
      if (reserved.find(c) != std::u32string_view::npos) return c;
    }
    // Any other identity escape, such as "\a" or "\-" outside a class, is a syntax error.
    fail("invalid escape");
  }

  // ClassSetExpression (v-flag syntax): a union with ranges, or an
  // intersection, or a subtraction of operands.
  CharSet parse_class_contents() {
    DepthGuard guard(depth_);
    // "[]" is an empty set; negated, "[^]" matches any code point.
    if (peek() == ']') return {};
    CharSet acc = parse_class_operand();
    // The first operator seen fixes the form: a chain of "&&" or of "--", never mixed with each
    // other or with ranges.
    if (looking_at(U"&&") || looking_at(U"--")) {
      const bool intersect = peek() == '&';
      const std::u32string_view op = intersect ? U"&&" : U"--";
      while (looking_at(op)) {
        i_ += 2;
        // "&&&" would be ambiguous and is rejected.
        if (intersect && peek() == '&') fail("invalid set operation");
        CharSet rhs = parse_class_operand();
        acc = intersect ? acc.intersect(rhs) : acc.subtract(rhs);
      }
      // A different operator, or a plain operand after the chain, ends up here and fails.
      if (peek() != ']') fail("invalid set operation");
      return acc;
    }
    // last holds the previous operand's single code point, if it had one; only then can a
    // following '-' make a range.
    std::optional<char32_t> last = last_single_;
    for (;;) {
      // Example "[a-z]": 'a' is in acc and last; '-' is seen, 'z' is parsed as the upper end, a..z
      // is added and last is cleared.
      if (peek() == '-' && last && !looking_at(U"--")) {
        ++i_;
        CharSet hi = parse_class_operand();
        if (!last_single_) fail("invalid character class range");
        if (*last > *last_single_) fail("range out of order in character class");
        // The upper end's own set is not added separately because the range already covers it.
        acc.add(*last, *last_single_);
        // Clearing last stops a second '-' from extending the range; it then reaches
        // parse_class_operand, where an unescaped '-' fails.
        last.reset();
      }
      if (at_end() || peek() == ']') break;
      // Set operators are not allowed once a union has begun.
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
    // A nested class, possibly negated; its negation is applied right away because operands are
    // combined as plain sets.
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
      // \q{..} lists alternatives separated by '|'.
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
          // Each alternative must be exactly one code point; multi-character strings and empty
          // ones are rejected.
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
    // These must be escaped inside a class in this syntax.
    if (syntax.find(c) != std::u32string_view::npos) fail("invalid character in character class");
    static constexpr std::u32string_view doubled = U"&!#$%*+,.:;<=>?@^`~";
    // Doubled punctuators such as "!!" are reserved for set syntax and rejected.
    if (doubled.find(c) != std::u32string_view::npos && peek(1) == c) {
      fail("invalid set operation in character class");
    }
    ++i_;
    s.add(c);
    last_single_ = c;
    return s;
  }

  // Walks the whole tree after parsing, when every group number and name is known.
  void resolve(Node& n) {
    if (n.kind == Node::Kind::backref) {
      if (!n.ref_name.empty()) {
        auto it = std::find(names_.begin(), names_.end(), n.ref_name);
        if (it == names_.end()) fail("invalid named capture referenced");
        // Group numbers are one-based, so the name's position plus one is its group.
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
  RegExp::Program& prog_;
  std::size_t i_ = 0;
  int depth_ = 0;
  std::uint32_t group_count_ = 0;
  std::vector<std::u32string> names_;
  std::optional<char32_t> last_single_;
};

// ---------------------------------------------------------------------------
// Code generation

class Compiler {
 public:
  // Writes instructions into the program in one pass over the tree, patching jump targets once
  // they are known.
  explicit Compiler(RegExp::Program& program) : prog_(program) {}

  // back is true inside lookbehind: character tests then consume leftwards and sequences are
  // emitted in reverse, so the text is matched from its right end.
  void emit_node(const Node& n, bool back) {
    switch (n.kind) {
      case Node::Kind::empty:
        break;
      case Node::Kind::chr:
        // In ignore-case mode the pattern character is stored folded, and char_matches folds the
        // input side.
        emit({Op::chr, back, false, prog_.ignore_case ? simple_fold(n.ch) : n.ch, 0, 0});
        break;
      case Node::Kind::set:
        emit({Op::set, back, false, n.index, 0, 0});
        break;
      case Node::Kind::seq:
        if (back) {
          for (auto it = n.kids.rbegin(); it != n.kids.rend(); ++it) emit_node(*it, back);
        } else {
          for (const auto& k : n.kids) emit_node(k, back);
        }
        break;
      // Example for a|b|c: split(next, L2) a jmp; L2: split(next, L3) b jmp; L3: c; then every jmp
      // is patched to the end.
      case Node::Kind::alt: {
        std::vector<std::size_t> jumps;
        for (std::size_t k = 0; k < n.kids.size(); ++k) {
          if (k + 1 < n.kids.size()) {
            const std::size_t split = emit({Op::split, back, false, 0, 0, 0});
            prog_.code[split].a = pc();
            emit_node(n.kids[k], back);
            jumps.push_back(emit({Op::jmp, back, false, 0, 0, 0}));
            prog_.code[split].b = pc();
          } else {
            emit_node(n.kids[k], back);
          }
        }
        for (std::size_t j : jumps) prog_.code[j].a = pc();
        break;
      }
      case Node::Kind::group:
        if (n.capture) {
          // Slots are 2*index and 2*index+1. Going backwards the first save runs at the later
          // position, so the slots are swapped to keep start before end.
          const std::uint32_t open = n.index * 2;
          emit({Op::save, back, false, back ? open + 1 : open, 0, 0});
          emit_node(n.kids[0], back);
          emit({Op::save, back, false, back ? open : open + 1, 0, 0});
        } else {
          emit_node(n.kids[0], back);
        }
        break;
      case Node::Kind::look: {
        // Layout: look, sub-program, match. a points at the sub-program and b just past its match.
        const std::size_t look = emit({Op::look, back, n.negate, 0, 0, 0});
        prog_.code[look].a = pc();
        // The sub-program's direction comes from the lookaround kind alone, so a lookahead inside
        // a lookbehind still reads forwards.
        emit_node(n.kids[0], n.behind);
        emit({Op::match, false, false, 0, 0, 0});
        prog_.code[look].b = pc();
        break;
      }
      case Node::Kind::bol:
        emit({Op::bol, back, false, 0, 0, 0});
        break;
      case Node::Kind::eol:
        emit({Op::eol, back, false, 0, 0, 0});
        break;
      case Node::Kind::word_b:
        emit({Op::word_b, back, false, 0, 0, 0});
        break;
      case Node::Kind::not_word_b:
        emit({Op::not_word_b, back, false, 0, 0, 0});
        break;
      case Node::Kind::backref:
        emit({Op::backref, back, false, n.index, 0, 0});
        break;
      case Node::Kind::repeat: {
        // "x{0}" emits nothing and matches the empty string.
        if (n.max == 0) break;
        const Node& kid = n.kids[0];
        // Lazy single-character repeats and all other repeats take the general loop below.
        if (n.greedy && (kid.kind == Node::Kind::chr || kid.kind == Node::Kind::set)) {
          // One character per iteration: no empty iterations and no captures,
          // so the repeat can give characters back one at a time from a
          // single backtrack entry.
          emit({Op::star, back, false, n.min, n.max, 0});
          emit_node(kid, back);
          break;
        }
        // Layout: rep_init, rep_loop, rep_body, body, rep_end. rep_loop's b is the rep_body and
        // its c is just past rep_end; rep_end jumps back to rep_loop.
        const auto reg = static_cast<std::uint32_t>(prog_.loops.size());
        prog_.loops.push_back(Loop{n.min, n.max, n.greedy, n.first_group * 2, n.end_group * 2, 0});
        emit({Op::rep_init, back, false, reg, 0, 0});
        const std::size_t loop = emit({Op::rep_loop, back, false, reg, 0, 0});
        prog_.loops[reg].loop_pc = static_cast<std::uint32_t>(loop);
        prog_.code[loop].b = pc();
        emit({Op::rep_body, back, false, reg, 0, 0});
        emit_node(n.kids[0], back);
        emit({Op::rep_end, back, false, reg, 0, 0});
        prog_.code[loop].c = pc();
        break;
      }
    }
  }

 private:
  std::uint32_t pc() const { return static_cast<std::uint32_t>(prog_.code.size()); }
  // Returns the new instruction's index so its operands can be patched later.
  std::size_t emit(Inst in) {
    prog_.code.push_back(in);
    return prog_.code.size() - 1;
  }
  RegExp::Program& prog_;
};

// ---------------------------------------------------------------------------
// Matching

class Vm {
 public:
  // Holds all mutable matching state for one exec call. run may be entered again for lookarounds,
  // and those calls share the same stack and step count.
  Vm(const RegExp::Program& program, std::u32string_view input, std::size_t step_limit)
      : p_(program), in_(input), limit_(step_limit) {
    // Slot pairs for group 0 and each capturing group; -1 marks an unset position.
    caps_.assign((p_.capture_count + 1) * 2, -1);
    counts_.assign(p_.loops.size(), 0);
    starts_.assign(p_.loops.size(), -1);
  }

  bool exhausted() const { return exhausted_; }
  std::vector<std::int64_t>& caps() { return caps_; }

  // Runs from pc at sp; the end position on success.
  std::optional<std::int64_t> run(std::uint32_t pc, std::int64_t sp) {
    // Entries below base belong to an outer run. This run only pops its own, and on match or
    // exhaustion it cuts the stack back to base.
    const std::size_t base = stack_.size();
    const auto n = static_cast<std::int64_t>(in_.size());
    for (;;) {
      // Each instruction costs one step. Either limit sets exhausted_, and exec then stops without
      // trying later starts.
      if (++steps_ > limit_ || stack_.size() > max_stack) {
        exhausted_ = true;
        stack_.resize(base);
        return std::nullopt;
      }
      const Inst& in = p_.code[pc];
      bool ok = true;
      switch (in.op) {
        case Op::match:
          // Dropping this run's choice points makes a successful lookaround atomic: the outer
          // match cannot backtrack into it.
          stack_.resize(base);
          return sp;
        case Op::chr:
        case Op::set:
          if (in.back ? sp > 0 : sp < n) {
            const char32_t c = in_[static_cast<std::size_t>(in.back ? sp - 1 : sp)];
            ok = in.op == Op::chr ? char_matches(c, in.a) : set_matches(c, in.a);
            if (ok) {
              sp += in.back ? -1 : 1;
              ++pc;
            }
          } else {
            ok = false;
          }
          break;
        case Op::split:
          // Tries a first and records b at the same position to try on failure.
          push(Entry::branch, in.b, sp);
          pc = in.a;
          break;
        case Op::jmp:
          pc = in.a;
          break;
        case Op::save:
          // The old slot value is pushed so backtracking can restore it.
          push(Entry::cap, in.a, caps_[in.a]);
          caps_[in.a] = sp;
          ++pc;
          break;
        case Op::bol:
          // '^' and '$' test only the ends of the input; there is no multiline mode.
          ok = sp == 0;
          // pc is advanced even on failure; backtracking then sets pc or the run fails.
          ++pc;
          break;
        case Op::eol:
          ok = sp == n;
          ++pc;
          break;
        case Op::word_b:
        case Op::not_word_b: {
          // A boundary is where the characters on either side differ in wordness, with missing
          // neighbours counting as non-word.
          const bool a = sp > 0 && is_word(in_[static_cast<std::size_t>(sp - 1)]);
          const bool b = sp < n && is_word(in_[static_cast<std::size_t>(sp)]);
          ok = (a != b) == (in.op == Op::word_b);
          ++pc;
          break;
        }
        case Op::backref:
          ok = backref(in, sp);
          ++pc;
          break;
        case Op::look: {
          // The inner run can change slots and ends by cutting the stack, so the captures are
          // copied first.
          const std::vector<std::int64_t> saved = caps_;
          const auto r = run(in.a, sp);
          if (exhausted_) {
            stack_.resize(base);
            return std::nullopt;
          }
          // Negative lookarounds never keep captures. A failed positive one restores them too and
          // fails; a negative one succeeds exactly when the inner run failed.
          if (in.flag || !r) {
            caps_ = saved;
            ok = in.flag ? !r : false;
          } else {
            // The inner undo entries were discarded, so an undo entry is pushed for each changed
            // slot to keep outer backtracking correct.
            for (std::size_t s = 0; s < caps_.size(); ++s) {
              if (caps_[s] != saved[s]) push(Entry::cap, static_cast<std::uint32_t>(s), saved[s]);
            }
          }
          // Lookarounds consume nothing: sp stays where it was.
          pc = in.b;
          break;
        }
        case Op::rep_init:
          // Saving the count and start lets an enclosing loop re-enter this repeat and still
          // backtrack to the outer iteration's state.
          push(Entry::count, in.a, counts_[in.a]);
          push(Entry::start, in.a, starts_[in.a]);
          counts_[in.a] = 0;
          ++pc;
          break;
        case Op::rep_loop: {
          const Loop& loop = p_.loops[in.a];
          const std::int64_t count = counts_[in.a];
          // Below min the body is forced and at max the loop exits. Otherwise greedy tries the
          // body first with the exit as fallback, and lazy does the reverse.
          if (count < loop.min) {
            pc = in.b;
          } else if (loop.max != unbounded && count >= loop.max) {
            pc = in.c;
          } else if (loop.greedy) {
            push(Entry::branch, in.c, sp);
            pc = in.b;
          } else {
            push(Entry::branch, in.b, sp);
            pc = in.c;
          }
          break;
        }
        case Op::rep_body: {
          const Loop& loop = p_.loops[in.a];
          // The start position lets rep_end detect an iteration that consumed nothing.
          push(Entry::start, in.a, starts_[in.a]);
          starts_[in.a] = sp;
          // Captures inside the repeat restart unset in each iteration, so "(?:(a)|b)+" on "ab"
          // leaves group 1 unset.
          for (std::uint32_t s = loop.first_slot; s < loop.end_slot; ++s) {
            if (caps_[s] != -1) {
              push(Entry::cap, s, caps_[s]);
              caps_[s] = -1;
            }
          }
          ++pc;
          break;
        }
        case Op::star: {
          // The operand instruction right after star is used only as a test; it is skipped with pc
          // += 2.
          const Inst& operand = p_.code[pc + 1];
          const std::int64_t dir = in.back ? -1 : 1;
          std::int64_t end = sp;
          std::uint64_t k = 0;
          while ((in.b == unbounded || k < in.b) && (in.back ? end > 0 : end < n)) {
            const char32_t c = in_[static_cast<std::size_t>(in.back ? end - 1 : end)];
            if (!(operand.op == Op::chr ? char_matches(c, operand.a) : set_matches(c, operand.a))) break;
            end += dir;
            ++k;
          }
          // The scan runs outside the step loop, so its length is charged here.
          steps_ += k;
          if (k < in.a) {
            ok = false;
            break;
          }
          // Only a run longer than min leaves anything to give back. star_limit records the
          // shortest allowed end and star the current end.
          if (k > in.a) {
            push(Entry::star_limit, pc, sp + dir * static_cast<std::int64_t>(in.a));
            push(Entry::star, pc, end);
          }
          sp = end;
          pc += 2;
          break;
        }
        case Op::rep_end: {
          const Loop& loop = p_.loops[in.a];
          // An iteration beyond the minimum that consumed nothing fails, so
          // that empty loops terminate.
          if (sp == starts_[in.a] && counts_[in.a] >= loop.min) {
            ok = false;
            break;
          }
          // The increment is undone on backtrack, so a retried rep_loop sees the count as it was.
          push(Entry::count, in.a, counts_[in.a]);
          ++counts_[in.a];
          pc = loop.loop_pc;
          break;
        }
      }
      if (ok) continue;
      // Backtrack.
      bool resumed = false;
      // Pops and undoes entries until one gives a new place to resume; undo entries alone just
      // restore state.
      while (stack_.size() > base) {
        const Entry e = stack_.back();
        stack_.pop_back();
        switch (e.kind) {
          case Entry::cap:
            caps_[e.index] = e.value;
            break;
          case Entry::count:
            counts_[e.index] = e.value;
            break;
          case Entry::start:
            starts_[e.index] = e.value;
            break;
          case Entry::branch:
            pc = e.index;
            sp = e.value;
            resumed = true;
            break;
          case Entry::star: {
            // Give back one character; the limit entry below says how many
            // the repeat must keep.
            const std::int64_t dir = p_.code[e.index].back ? -1 : 1;
            // The matching star_limit sits directly below this entry. Example: "a{1,}" on "aaa"
            // from 0 pushes limit 1 and star 3; retries resume at 2, then at 1, where the limit is
            // popped and nothing is left to give back.
            const std::int64_t next = e.value - dir;
            if (next != stack_.back().value) {
              push(Entry::star, e.index, next);
            } else {
              stack_.pop_back();
            }
            pc = e.index + 2;
            sp = next;
            resumed = true;
            break;
          }
          case Entry::star_limit:
            break;
        }
        if (resumed) break;
      }
      // Nothing above base could resume, so this run fails.
      if (!resumed) return std::nullopt;
    }
  }

 private:
  // A cap of 1,048,576 entries; reaching it counts as exhaustion, not as a failed match.
  static constexpr std::size_t max_stack = 1u << 20;

  // One undo or choice-point record. index is a slot, loop or pc, and value is the position or
  // number to restore.
  struct Entry {
    enum Kind : std::uint8_t { branch, cap, count, start, star, star_limit };
    Kind kind;
    std::uint32_t index;
    std::int64_t value;
  };

  void push(Entry::Kind kind, std::uint32_t index, std::int64_t value) { stack_.push_back({kind, index, value}); }

  // expected is already folded at compile time in ignore-case mode, so folding only the input side
  // is enough.
  bool char_matches(char32_t c, char32_t expected) const {
    return c == expected || (p_.ignore_case && simple_fold(c) == expected);
  }

  // Sets are stored unfolded. In ignore-case mode the folded, lower and upper forms of c are also
  // tried, and negation is applied last.
  bool set_matches(char32_t c, std::uint32_t index) const {
    const ClassSet& cs = p_.sets[index];
    bool in = cs.set.contains(c);
    if (!in && p_.ignore_case) {
      const auto g = static_cast<gunichar>(c);
      in = cs.set.contains(simple_fold(c)) ||
           (c <= max_code_point && (cs.set.contains(g_unichar_tolower(g)) || cs.set.contains(g_unichar_toupper(g))));
    }
    return in != cs.negated;
  }

  // Uses the program's word set, which includes the extra folding characters in ignore-case mode.
  bool is_word(char32_t c) const { return p_.word.contains(c); }

  bool backref(const Inst& in, std::int64_t& sp) const {
    const std::int64_t s = caps_[in.a * 2];
    const std::int64_t e = caps_[in.a * 2 + 1];
    // A reference to a group that has not matched succeeds without consuming anything.
    if (s < 0 || e < 0) return true;
    const std::int64_t len = e - s;
    // Going backwards, the captured text must end at sp rather than start there.
    const std::int64_t from = in.back ? sp - len : sp;
    // The compared span must lie inside the input, or the reference fails.
    if (from < 0 || from + len > static_cast<std::int64_t>(in_.size())) return false;
    for (std::int64_t k = 0; k < len; ++k) {
      const char32_t a = in_[static_cast<std::size_t>(s + k)];
      const char32_t b = in_[static_cast<std::size_t>(from + k)];
      if (a != b && !(p_.ignore_case && simple_fold(a) == simple_fold(b))) return false;
    }
    // sp moves past the compared text in the current direction.
    sp = in.back ? from : from + len;
    return true;
  }

  const RegExp::Program& p_;
  std::u32string_view in_;
  std::size_t limit_;
  std::size_t steps_ = 0;
  bool exhausted_ = false;
  std::vector<std::int64_t> caps_;
  std::vector<std::int64_t> counts_;
  std::vector<std::int64_t> starts_;
  std::vector<Entry> stack_;
};

}  // namespace

// Errors come back as a message naming the pattern; the program is returned only when parsing
// succeeded.
kelo::Result<RegExp, std::string> RegExp::compile(std::u32string_view pattern, RegExpCase case_mode) {
  auto program = std::make_shared<Program>();
  program->ignore_case = case_mode == RegExpCase::insensitive;
  // The word set depends on the case mode, so it is built before the parser reads \w.
  program->word = word_set(program->ignore_case);
  try {
    Parser parser(pattern, *program);
    Node root = parser.parse();
    program->capture_count = parser.group_count();
    // Covers a pattern with no groups, where the parser never resized it.
    program->named.resize(program->capture_count);
    // Only a '^' at the very start of the top-level sequence counts; "^a|^b" is not treated as
    // anchored.
    program->anchored = root.kind == Node::Kind::seq && !root.kids.empty() && root.kids[0].kind == Node::Kind::bol;
    Compiler(*program).emit_node(root, false);
    // A default Inst is a match instruction; it ends the whole program.
    program->code.push_back(Inst{});  // match
  } catch (const SyntaxError& e) {
    return kelo::unexpected("Invalid regular expression: /" + to_utf8(pattern) + "/: " + e.message);
  }
  return RegExp(std::move(program));
}

// Tries each start position left to right and returns the first match; one Vm, and so one step
// budget, serves all attempts.
RegExpExecResult RegExp::exec(std::u32string_view input, std::size_t step_limit) const {
  RegExpExecResult result;
  Vm vm(*program_, input, step_limit);
  // Starts run up to input.size() inclusive, so an empty match at the end can be found.
  const std::size_t last_start = program_->anchored ? 0 : input.size();
  for (std::size_t start = 0; start <= last_start; ++start) {
    // Captures from a failed start could remain, so they are cleared before each attempt.
    std::fill(vm.caps().begin(), vm.caps().end(), -1);
    const auto end = vm.run(0, static_cast<std::int64_t>(start));
    if (vm.exhausted()) {
      result.status = RegExpStatus::exhausted;
      return result;
    }
    if (end) {
      auto& caps = vm.caps();
      // Group 0 is filled in here from the start and the end that run returned.
      caps[0] = static_cast<std::int64_t>(start);
      caps[1] = *end;
      result.status = RegExpStatus::match;
      result.match.groups.resize(program_->capture_count + 1);
      for (std::size_t g = 0; g <= program_->capture_count; ++g) {
        // A group gets a span only when both its slots were set; otherwise it stays empty.
        if (caps[g * 2] >= 0 && caps[g * 2 + 1] >= 0) {
          result.match.groups[g] =
              std::make_pair(static_cast<std::size_t>(caps[g * 2]), static_cast<std::size_t>(caps[g * 2 + 1]));
        }
      }
      return result;
    }
  }
  // No start matched and the budget lasted, so the result is returned as constructed.
  return result;
}

std::size_t RegExp::capture_count() const noexcept { return program_->capture_count; }

// One entry per capturing group, in group order, true for groups that have a name.
const std::vector<bool>& RegExp::named_groups() const noexcept { return program_->named; }

}  // namespace kelo::url
