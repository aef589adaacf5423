/*
 * Runs a compiled Program over a code-point string by backtracking. run_program tries each start
 * position in turn, or only 0 when anchored, and hands it to one Vm. The Vm's run() interprets
 * instructions and records every state change and alternative on a single undo stack. On failure
 * it pops entries, restoring captures, loop counts and loop start positions, until it reaches a
 * saved branch. Lookarounds call run() recursively on the same stack. The step count is shared
 * across all start positions, so the budget covers the whole exec, and running out sets a flag
 * that stays set.
 */
#include "platform/regex/matcher.h"

#include <glib.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace kelo::regex {

namespace {

class Vm {
 public:
  // Two capture slots per group including group 0, start then end, with -1 meaning unset; counts_
  // and starts_ hold one entry per loop in the program.
  Vm(const Program& program, std::u32string_view input, std::size_t step_limit)
      : p_(program), in_(input), limit_(step_limit) {
    caps_.assign((p_.capture_count + 1) * 2, -1);
    counts_.assign(p_.loops.size(), 0);
    starts_.assign(p_.loops.size(), -1);
  }

  bool exhausted() const { return exhausted_; }
  std::vector<std::int64_t>& caps() { return caps_; }

  // Runs from pc at sp; the end position on success.
  std::optional<std::int64_t> run(std::uint32_t pc, std::int64_t sp) {
    // Entries below base belong to an enclosing lookaround's caller. This run only unwinds above
    // base and truncates back to it on every return, so alternatives left inside a lookaround are
    // dropped once it finishes.
    const std::size_t base = stack_.size();
    const auto n = static_cast<std::int64_t>(in_.size());
    for (;;) {
      // Each instruction costs a step, and a star adds one per character it scans. Passing either
      // limit ends the whole exec, not just this branch.
      if (++steps_ > limit_ || stack_.size() > max_stack) {
        exhausted_ = true;
        stack_.resize(base);
        return std::nullopt;
      }
      const Inst& in = p_.code[pc];
      bool ok = true;
      switch (in.op) {
        case Op::match:
          stack_.resize(base);
          return sp;
        case Op::chr:
        case Op::set:
          // Inside a lookbehind (back set), the character tested is the one before sp, and sp
          // moves left.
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
          // Tries a first; b and the current position wait on the stack as the alternative.
          push(Entry::branch, in.b, sp);
          pc = in.a;
          break;
        case Op::jmp:
          pc = in.a;
          break;
        case Op::save:
          // The old value is pushed so that backtracking past this point restores it.
          push(Entry::cap, in.a, caps_[in.a]);
          caps_[in.a] = sp;
          ++pc;
          break;
        case Op::bol:
          ok = sp == 0;
          ++pc;
          break;
        case Op::eol:
          ok = sp == n;
          ++pc;
          break;
        case Op::word_b:
        case Op::not_word_b: {
          // A boundary is where word-ness differs on the two sides. For example, in "a b" at sp 1,
          // a is true and b is false, so word_b succeeds.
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
          // The body runs to completion in a nested run, so it is never re-entered on
          // backtracking. A negative lookaround, or a failed positive one, leaves captures as they
          // were. A positive match keeps its captures and pushes the old values so that outer
          // backtracking can undo them. Either way, execution continues at b.
          const std::vector<std::int64_t> saved = caps_;
          const auto r = run(in.a, sp);
          if (exhausted_) {
            stack_.resize(base);
            return std::nullopt;
          }
          if (in.flag || !r) {
            caps_ = saved;
            ok = in.flag ? !r : false;
          } else {
            for (std::size_t s = 0; s < caps_.size(); ++s) {
              if (caps_[s] != saved[s]) push(Entry::cap, static_cast<std::uint32_t>(s), saved[s]);
            }
          }
          pc = in.b;
          break;
        }
        case Op::rep_init:
          // Saving both lets backtracking out of the loop restore an enclosing iteration's values.
          push(Entry::count, in.a, counts_[in.a]);
          push(Entry::start, in.a, starts_[in.a]);
          counts_[in.a] = 0;
          ++pc;
          break;
        case Op::rep_loop: {
          const Loop& loop = p_.loops[in.a];
          const std::int64_t count = counts_[in.a];
          // For min 2, max 3 greedy: counts 0 and 1 must enter the body, count 2 tries the body
          // with exit c saved, and count 3 goes straight to c. A lazy loop tries c first.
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
          push(Entry::start, in.a, starts_[in.a]);
          starts_[in.a] = sp;
          // Captures of groups inside the loop are cleared at the start of each iteration, with
          // their old values pushed, so a group that misses the last iteration reports unset.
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
          const Inst& operand = p_.code[pc + 1];
          const std::int64_t dir = in.back ? -1 : 1;
          std::int64_t end = sp;
          std::uint64_t k = 0;
          // Scans as many matching characters as b allows, without recursion, then sets up giving
          // them back one at a time down to the minimum a.
          while ((in.b == unbounded || k < in.b) && (in.back ? end > 0 : end < n)) {
            const char32_t c = in_[static_cast<std::size_t>(in.back ? end - 1 : end)];
            if (!(operand.op == Op::chr ? char_matches(c, operand.a) : set_matches(c, operand.a))) break;
            end += dir;
            ++k;
          }
          steps_ += k;
          if (k < in.a) {
            ok = false;
            break;
          }
          // When k equals the minimum, there is nothing to give back. Otherwise star_limit holds
          // the shortest allowed end and star holds the current end. For example, a minimum of 1
          // over "aaa" from 0 pushes limit 1 and end 3.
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
          // The count is pushed before the increment, so backtracking into this iteration sees the
          // earlier count.
          push(Entry::count, in.a, counts_[in.a]);
          ++counts_[in.a];
          pc = loop.loop_pc;
          break;
        }
      }
      if (ok) continue;
      // Backtrack.
      bool resumed = false;
      // Undo entries are popped in reverse order until a branch or star gives a new pc and
      // position; running out above base means this run failed.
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
            const std::int64_t next = e.value - dir;
            // Continuing the example: from end 3 the retry is at 2, with star(2) pushed again.
            // From end 2, next is 1, which equals the limit, so the limit entry is popped and this
            // is the last retry.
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
      if (!resumed) return std::nullopt;
    }
  }

 private:
  static constexpr std::size_t max_stack = 1u << 20;

  // value is the old slot, count or start to restore, the resume position for branch, the current
  // end for star, or the shortest end for star_limit.
  struct Entry {
    enum Kind : std::uint8_t { branch, cap, count, start, star, star_limit };
    Kind kind;
    std::uint32_t index;
    std::int64_t value;
  };

  void push(Entry::Kind kind, std::uint32_t index, std::int64_t value) { stack_.push_back({kind, index, value}); }

  // Only the input side is folded: c matches when it equals expected or, with ignore_case, when
  // its simple fold does.
  bool char_matches(char32_t c, char32_t expected) const {
    return c == expected || (p_.ignore_case && simple_fold(c) == expected);
  }

  bool set_matches(char32_t c, std::uint32_t index) const {
    const ClassSet& cs = p_.sets[index];
    bool in = cs.set.contains(c);
    // Under ignore_case, the simple fold and, for valid code points, glib's lower and upper
    // mappings are tried. Negation is applied afterwards, so a negated class rejects a character
    // when any of these variants is in the set.
    if (!in && p_.ignore_case) {
      const auto g = static_cast<gunichar>(c);
      in = cs.set.contains(simple_fold(c)) ||
           (c <= max_code_point && (cs.set.contains(g_unichar_tolower(g)) || cs.set.contains(g_unichar_toupper(g))));
    }
    return in != cs.negated;
  }

  bool is_word(char32_t c) const { return p_.word.contains(c); }

  bool backref(const Inst& in, std::int64_t& sp) const {
    const std::int64_t s = caps_[in.a * 2];
    const std::int64_t e = caps_[in.a * 2 + 1];
    // A group that has not captured matches the empty string.
    if (s < 0 || e < 0) return true;
    const std::int64_t len = e - s;
    // In a lookbehind, the referenced text must end at sp rather than start there.
    const std::int64_t from = in.back ? sp - len : sp;
    if (from < 0 || from + len > static_cast<std::int64_t>(in_.size())) return false;
    for (std::int64_t k = 0; k < len; ++k) {
      const char32_t a = in_[static_cast<std::size_t>(s + k)];
      const char32_t b = in_[static_cast<std::size_t>(from + k)];
      if (a != b && !(p_.ignore_case && simple_fold(a) == simple_fold(b))) return false;
    }
    sp = in.back ? from : from + len;
    return true;
  }

  const Program& p_;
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

RegExpExecResult run_program(const Program& program, std::u32string_view input, std::size_t step_limit) {
  RegExpExecResult result;
  Vm vm(program, input, step_limit);
  // Start positions run up to input.size() inclusive, so an empty match at the very end can be
  // found.
  const std::size_t last_start = program.anchored ? 0 : input.size();
  for (std::size_t start = 0; start <= last_start; ++start) {
    // Captures from a failed start are cleared, but the Vm's step count is not.
    std::fill(vm.caps().begin(), vm.caps().end(), -1);
    const auto end = vm.run(0, static_cast<std::int64_t>(start));
    if (vm.exhausted()) {
      result.status = RegExpStatus::exhausted;
      return result;
    }
    if (end) {
      auto& caps = vm.caps();
      // Group 0 comes from the start position and the returned end, not from save instructions.
      caps[0] = static_cast<std::int64_t>(start);
      caps[1] = *end;
      result.status = RegExpStatus::match;
      result.match.groups.resize(program.capture_count + 1);
      for (std::size_t g = 0; g <= program.capture_count; ++g) {
        if (caps[g * 2] >= 0 && caps[g * 2 + 1] >= 0) {
          result.match.groups[g] =
              std::make_pair(static_cast<std::size_t>(caps[g * 2]), static_cast<std::size_t>(caps[g * 2 + 1]));
        }
      }
      return result;
    }
  }
  return result;
}

}  // namespace kelo::regex
