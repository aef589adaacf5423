/*
 * Walks the syntax tree recursively, appending instructions to program.code and patching jump
 * targets once the code they skip has been emitted. Each instruction carries a back flag; under
 * it, sequences are emitted in reverse and the two capture slots are swapped, so a lookbehind body
 * reads right to left. Group i uses save slots 2i and 2i+1. A greedy repeat of one character or
 * set becomes a single star instruction, and any other repeat gets a Loop register in
 * program.loops and a rep_init, rep_loop, rep_body, rep_end block.
 */
#include "platform/regex/compiler.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kelo::regex {

namespace {

class Compiler {
 public:
  explicit Compiler(Program& program) : prog_(program) {}

  void emit_node(const Node& n, bool back) {
    switch (n.kind) {
      case Node::Kind::empty:
        break;
      case Node::Kind::chr:
        // Under ignore case the literal is folded here, once, rather than at match time.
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
      // For A|B|C the code is: split(a to A, b to the next split), A, jmp, split, B, jmp, C. Every
      // jmp is patched to the end, and the last alternative needs neither split nor jmp.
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
          const std::uint32_t open = n.index * 2;
          // Going backward the group's end is met first, so the closing slot is saved before the
          // body and the opening slot after it.
          emit({Op::save, back, false, back ? open + 1 : open, 0, 0});
          emit_node(n.kids[0], back);
          emit({Op::save, back, false, back ? open : open + 1, 0, 0});
        } else {
          emit_node(n.kids[0], back);
        }
        break;
      case Node::Kind::look: {
        // The look instruction keeps the outer direction, but its body is compiled in the
        // lookaround's own direction and ends with a match of its own; a points to the body and b
        // points past that match.
        const std::size_t look = emit({Op::look, back, n.negate, 0, 0, 0});
        prog_.code[look].a = pc();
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
        // A maximum of zero emits nothing, so x{0} matches the empty string.
        if (n.max == 0) break;
        const Node& kid = n.kids[0];
        if (n.greedy && (kid.kind == Node::Kind::chr || kid.kind == Node::Kind::set)) {
          // One character per iteration: no empty iterations and no captures,
          // so the repeat can give characters back one at a time from a
          // single backtrack entry.
          emit({Op::star, back, false, n.min, n.max, 0});
          emit_node(kid, back);
          break;
        }
        const auto reg = static_cast<std::uint32_t>(prog_.loops.size());
        // The register holds min, max and greediness plus the save slot span [first_group*2,
        // end_group*2) of the groups inside the body; loop_pc is filled in once rep_loop's address
        // is known.
        prog_.loops.push_back(Loop{n.min, n.max, n.greedy, n.first_group * 2, n.end_group * 2, 0});
        emit({Op::rep_init, back, false, reg, 0, 0});
        const std::size_t loop = emit({Op::rep_loop, back, false, reg, 0, 0});
        prog_.loops[reg].loop_pc = static_cast<std::uint32_t>(loop);
        // rep_loop's b points to the body and c points past rep_end, the exit.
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
  std::size_t emit(Inst in) {
    prog_.code.push_back(in);
    return prog_.code.size() - 1;
  }
  Program& prog_;
};

}  // namespace

void compile_program(const Node& root, Program& program) {
  // The pattern counts as anchored only when the root is a sequence whose first child is bol; a
  // lone ^ or an alternation whose branches start with ^ is not marked.
  program.anchored = root.kind == Node::Kind::seq && !root.kids.empty() && root.kids[0].kind == Node::Kind::bol;
  Compiler(program).emit_node(root, false);
  program.code.push_back(Inst{});  // match
}

}  // namespace kelo::regex
