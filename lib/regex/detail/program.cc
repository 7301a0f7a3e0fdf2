/*
 * Compiles a syntax tree into a flat list of instructions and matches whole inputs against it.
 * Compile emits the code, appends the final Match and, unless told otherwise, lets PlanScan decide
 * whether one greedy pass is enough. FullMatch then either walks the planned steps in Scan or
 * hands the input to a Matcher, which moves all live threads forward one code point at a time.
 * Matching does not change the Program; the run state lives in the Matcher.
 */
#include "regex/detail/program.h"

#include <algorithm>
#include <string>
#include <utility>

namespace regex::detail {
namespace {

constexpr std::size_t kUnset = std::string_view::npos;

bool IsWordByte(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}

bool AssertionHolds(Assertion assertion, std::string_view input, std::size_t pos) {
  switch (assertion) {
    case Assertion::kBeginText: return pos == 0;
    case Assertion::kEndText: return pos == input.size();
    case Assertion::kWordBoundary:
    case Assertion::kNotWordBoundary: {
      // Positions outside the input count as non-word: "ab" has boundaries at 0 and 2, and an
      // empty input has none.
      bool before = pos > 0 && IsWordByte(static_cast<unsigned char>(input[pos - 1]));
      bool after = pos < input.size() && IsWordByte(static_cast<unsigned char>(input[pos]));
      return (before != after) == (assertion == Assertion::kWordBoundary);
    }
  }
  return false;
}

}  // namespace

// Splits each range at 128: 0x41 to 0x100 sets the bits 0x41 to 0x7f and adds the wide range 0x80
// to 0x100. The input must be sorted and disjoint, since Contains does a binary search on the wide
// ranges.
Program::CharClass Program::CharClass::From(const RuneRanges& ranges) {
  CharClass cls;
  for (auto [lo, hi] : ranges) {
    for (char32_t r = lo; r <= hi && r < 128; ++r) cls.ascii.set(r);
    if (hi >= 128) cls.wide.emplace_back(std::max<char32_t>(lo, 128), hi);
  }
  return cls;
}

bool Program::CharClass::Contains(char32_t rune) const {
  // Bytes that did not decode arrive as marker runes. A class treats them as U+FFFD, so [^/]
  // accepts them.
  if (IsInvalidByteRune(rune)) rune = kReplacementRune;
  if (rune < 128) return ascii.test(rune);
  // Finds the first range that starts after the rune; only the range before it can hold the rune.
  // With 0x80-0xff and 0x400-0x4ff, rune 0x300 is compared with the end 0xff and refused.
  auto it = std::upper_bound(wide.begin(), wide.end(), rune,
                             [](char32_t r, const auto& range) { return r < range.first; });
  return it != wide.begin() && rune <= std::prev(it)->second;
}

// Turns the syntax tree into instructions. Each step reports false once the
// program has grown past kMaxInstructions, so expansion stops early.
class Program::Compiler final {
 public:
  explicit Compiler(Program& program) : program_(program) {}

  // Appends the code for a node and its children. Each piece is laid out so that a thread which
  // completes it arrives at the next instruction to be emitted; this is what lets Concat simply
  // place its parts one after another.
  bool Emit(const Node& node) {
    switch (node.kind) {
      case Node::Kind::kEmpty: return true;
      case Node::Kind::kLiteral: return Add({Op::kRune, node.rune});
      case Node::Kind::kClass: return AddClass(node.ranges);
      case Node::Kind::kAnyNotNL: return Add({Op::kAnyNotNL});
      case Node::Kind::kAssert: return Add({Op::kAssert, static_cast<uint32_t>(node.assertion)});
      case Node::Kind::kCapture: {
        // Group 0 saves to slots 0 and 1, group 3 to slots 6 and 7.
        const auto slot = static_cast<uint32_t>(2 * node.group);
        return Add({Op::kSave, slot}) && Emit(*node.subs[0]) && Add({Op::kSave, slot + 1});
      }
      case Node::Kind::kConcat:
        for (const auto& sub : node.subs) {
          if (!Emit(*sub)) return false;
        }
        return true;
      case Node::Kind::kAlternate: return EmitAlternate(node);
      case Node::Kind::kRepeat: return EmitRepeat(node);
    }
    return false;
  }

  bool Add(Inst inst) {
    // Every instruction is appended through this test, so the size limit holds for nested repeats
    // too, and callers must pass a false upwards.
    if (program_.insts_.size() >= kMaxInstructions) return false;
    program_.insts_.push_back(inst);
    return true;
  }

 private:
  uint32_t Next() const { return static_cast<uint32_t>(program_.insts_.size()); }
  Inst& At(uint32_t pc) { return program_.insts_[pc]; }

  bool AddClass(const RuneRanges& ranges) {
    program_.classes_.push_back(CharClass::From(ranges));
    return Add({Op::kClass, static_cast<uint32_t>(program_.classes_.size() - 1)});
  }

  // For a|b|c starting at 0: split(1,3), a, jmp 7, split(4,6), b, jmp 7, c. The first target of a
  // split is preferred, so earlier alternatives win.
  bool EmitAlternate(const Node& node) {
    std::vector<uint32_t> exits;
    for (std::size_t i = 0; i + 1 < node.subs.size(); ++i) {
      const uint32_t split = Next();
      if (!Add({Op::kSplit, split + 1})) return false;
      if (!Emit(*node.subs[i])) return false;
      exits.push_back(Next());
      if (!Add({Op::kJmp})) return false;
      // The second target is known only after the branch is emitted. It is patched by index,
      // because appending may move the vector and invalidate a reference.
      At(split).b = Next();
    }
    if (!Emit(*node.subs.back())) return false;
    for (uint32_t exit : exits) At(exit).a = Next();
    return true;
  }

  // A split that prefers entering `body` when greedy, skipping it otherwise.
  Inst Split(uint32_t body, uint32_t skip, bool greedy) const {
    return greedy ? Inst{Op::kSplit, body, skip} : Inst{Op::kSplit, skip, body};
  }

  bool EmitRepeat(const Node& node) {
    const Node& sub = *node.subs[0];
    // With no upper bound, the last required copy is kept back to serve as the loop body: x{3,}
    // emits two plain copies and then a looping third. With an upper bound, x{2,4} emits two
    // required copies here and two optional ones below.
    const int required = node.max < 0 ? std::max(node.min - 1, 0) : node.min;
    for (int i = 0; i < required; ++i) {
      // Copies of a capture group save to the same slots, so the offsets of the last iteration
      // remain.
      if (!Emit(sub)) return false;
    }
    if (node.max < 0) {
      if (node.min == 0) {
        // loop: split(body, out); body; jmp loop
        const uint32_t loop = Next();
        if (!Add({Op::kSplit})) return false;
        if (!Emit(sub) || !Add({Op::kJmp, loop})) return false;
        // Next() now lies past the jump back, which makes it the exit of the loop.
        At(loop) = Split(loop + 1, Next(), node.greedy);
        return true;
      }
      // body; split(body, out)
      const uint32_t body = Next();
      if (!Emit(sub) || !Add({Op::kSplit})) return false;
      // Next() - 1 is the split just added: a+ at 0 becomes a, split(0,2).
      At(Next() - 1) = Split(body, Next(), node.greedy);
      return true;
    }
    // x{n,m}: the optional copies nest, x(x(x)?)?, all skipping to the end.
    std::vector<uint32_t> splits;
    for (int i = node.min; i < node.max; ++i) {
      splits.push_back(Next());
      if (!Add({Op::kSplit})) return false;
      if (!Emit(sub)) return false;
    }
    // All exits lead past the last copy: x{0,2} at 0 becomes split(1,4), x, split(3,4), x.
    for (uint32_t split : splits) At(split) = Split(split + 1, Next(), node.greedy);
    return true;
  }

  Program& program_;
};

errors::Result<std::unique_ptr<Program>> Program::Compile(const Node& root, int groups,
                                                          Engine engine) {
  std::unique_ptr<Program> program(new Program());
  program->slots_ = static_cast<std::size_t>(2 * groups);
  Compiler compiler(*program);
  // Match goes last, because completing the root's code leads to the instruction after it.
  if (!compiler.Emit(root) || !compiler.Add({Op::kMatch})) {
    return {nullptr, errors::Error::New("regular expression too large")};
  }
  // Planning only appends to classes_, so the class indices already stored in instructions stay
  // valid.
  if (engine == Engine::kAuto) program->scan_ = program->PlanScan(root);
  return {std::move(program), {}};
}

// Accepts a sequence of literals and captures, each capture holding one class or one repeated
// class. The repeat's greedy flag is not consulted: where only one split can match, lazy and
// greedy runs end at the same place.
bool Program::PlanScan(const Node& root) {
  std::vector<const Node*> parts;
  if (root.kind == Node::Kind::kConcat) {
    for (const auto& sub : root.subs) parts.push_back(sub.get());
  } else {
    parts.push_back(&root);
  }
  std::vector<ScanStep> steps;
  for (const Node* part : parts) {
    // The defaults min 1 and max 1 fit a capture of a bare class, which takes exactly one code
    // point.
    ScanStep step;
    if (part->kind == Node::Kind::kLiteral) {
      step.rune = part->rune;
      steps.push_back(step);
      continue;
    }
    if (part->kind != Node::Kind::kCapture) return false;
    const Node* body = part->subs[0].get();
    if (body->kind == Node::Kind::kRepeat) {
      step.min = body->min;
      step.max = body->max;
      body = body->subs[0].get();
    }
    if (body->kind != Node::Kind::kClass) return false;
    step.group = static_cast<uint32_t>(part->group);
    classes_.push_back(CharClass::From(body->ranges));
    step.cls = static_cast<int>(classes_.size() - 1);
    steps.push_back(step);
  }
  // A group must be followed by the end or by a literal it cannot
  // swallow: then the greedy run is the only split that can match.
  for (std::size_t i = 0; i < steps.size(); ++i) {
    if (steps[i].cls < 0 || i + 1 == steps.size()) continue;
    const ScanStep& next = steps[i + 1];
    // Two groups in a row are refused even when their classes are disjoint. Contains also covers a
    // literal that stands for an undecodable byte, which a class such as [^/] would swallow.
    if (next.cls >= 0 || classes_[steps[i].cls].Contains(next.rune)) return false;
  }
  scan_steps_ = std::move(steps);
  return true;
}

bool Program::Scan(std::string_view input, std::vector<std::size_t>& slots) const {
  // Clears whatever the caller's vector held before.
  slots.assign(slots_, kUnset);
  std::size_t pos = 0;
  for (const ScanStep& step : scan_steps_) {
    if (step.cls < 0) {
      if (pos == input.size()) return false;
      const Decoded d = DecodeRune(input, pos);
      if (d.rune != step.rune) return false;
      pos += d.width;
      continue;
    }
    const CharClass& cls = classes_[step.cls];
    const std::size_t begin = pos;
    int count = 0;
    // Takes as many code points as the class and max allow and never backs up. For ([0-9]{2,3}) on
    // "1234" the run ends at 3, and the final test for the end of input then fails.
    while (pos < input.size() && (step.max < 0 || count < step.max)) {
      const Decoded d = DecodeRune(input, pos);
      if (!cls.Contains(d.rune)) break;
      pos += d.width;
      ++count;
    }
    if (count < step.min) return false;
    slots[2 * step.group] = begin;
    slots[2 * step.group + 1] = pos;
  }
  return pos == input.size();
}

// The run state of one FullMatch: two thread lists, each a sparse set of
// program counters in priority order with the capture slots of each thread.
class Program::Matcher final {
 public:
  Matcher(const Program& program, std::string_view input)
      : program_(program), input_(input), current_(program), next_(program) {
    scratch_.resize(program.slots_);
  }

  bool Run(std::vector<std::size_t>& slots) {
    std::vector<std::size_t> initial(program_.slots_, kUnset);
    AddThread(current_, 0, 0, initial.data());
    for (std::size_t pos = 0;; ) {
      // Without a live thread no later input can lead to a match.
      if (current_.size == 0) return false;
      if (pos == input_.size()) return TakeMatch(slots);
      const Decoded d = DecodeRune(input_, pos);
      next_.Clear();
      // Walking the threads in list order adds their successors in that order, which carries the
      // priority over to the next position. A thread already at Match consumes nothing and is
      // dropped here, so a match of a mere prefix does not count.
      for (std::size_t i = 0; i < current_.size; ++i) {
        const uint32_t pc = current_.dense[i];
        if (Consumes(program_.insts_[pc], d.rune)) {
          AddThread(next_, pc + 1, pos + d.width, current_.Slots(i));
        }
      }
      std::swap(current_, next_);
      pos += d.width;
    }
  }

 private:
  struct ThreadList {
    // A program counter enters a list at most once per input position, so one entry per
    // instruction is enough.
    explicit ThreadList(const Program& program)
        : sparse(program.insts_.size()),
          dense(program.insts_.size()),
          slots(program.insts_.size() * program.slots_),
          width(program.slots_) {}

    bool Contains(uint32_t pc) const {
      // sparse may hold stale values from an earlier position. An entry counts only if it points
      // below size and dense points back to it, which is why Clear need only reset size.
      return sparse[pc] < size && dense[sparse[pc]] == pc;
    }
    // The caller must have checked Contains first; a duplicate could run past the end of dense.
    std::size_t Insert(uint32_t pc) {
      sparse[pc] = static_cast<uint32_t>(size);
      dense[size] = pc;
      return size++;
    }
    void Clear() { size = 0; }
    std::size_t* Slots(std::size_t i) { return slots.data() + i * width; }

    std::vector<uint32_t> sparse;
    std::vector<uint32_t> dense;
    std::vector<std::size_t> slots;
    std::size_t width;
    std::size_t size = 0;
  };

  // One entry of the explicit stack: a program counter to follow, or a
  // capture slot to restore once the branch that set it is explored.
  struct Frame {
    uint32_t pc;
    bool restore;
    uint32_t slot;
    std::size_t value;
  };

  bool Consumes(const Inst& inst, char32_t rune) const {
    switch (inst.op) {
      // Compares exactly, so a literal holding an undecodable byte's marker matches only that
      // byte, unlike a class.
      case Op::kRune: return rune == inst.a;
      case Op::kClass: return program_.classes_[inst.a].Contains(rune);
      case Op::kAnyNotNL: return rune != '\n';
      default: return false;
    }
  }

  // Follows the empty-width instructions from `start` at input offset `pos`,
  // adding every reachable thread in priority order.
  void AddThread(ThreadList& list, uint32_t start, std::size_t pos, const std::size_t* caps) {
    // Works on a copy, since the saves below change the slots while the paths are followed.
    std::copy(caps, caps + program_.slots_, scratch_.begin());
    stack_.clear();
    stack_.push_back({start, false, 0, 0});
    while (!stack_.empty()) {
      const Frame frame = stack_.back();
      stack_.pop_back();
      if (frame.restore) {
        scratch_[frame.slot] = frame.value;
        continue;
      }
      // Follow the preferred successor directly; only alternatives and
      // slot restores wait on the stack.
      for (uint32_t pc = frame.pc; !list.Contains(pc);) {
        const std::size_t index = list.Insert(pc);
        const Inst& inst = program_.insts_[pc];
        if (inst.op == Op::kJmp) {
          pc = inst.a;
        } else if (inst.op == Op::kSplit) {
          // The second target waits until everything reachable from the first is in the list.
          stack_.push_back({inst.b, false, 0, 0});
          pc = inst.a;
        } else if (inst.op == Op::kSave) {
          // The restore lies above the alternatives that were already waiting, so they see the old
          // value. Alternatives pushed later lie above the restore and see the new one.
          stack_.push_back({0, true, inst.a, scratch_[inst.a]});
          scratch_[inst.a] = pos;
          ++pc;
        } else if (inst.op == Op::kAssert) {
          // The failed assertion stays in the list as visited, but it consumes nothing and so adds
          // no thread.
          if (!AssertionHolds(static_cast<Assertion>(inst.a), input_, pos)) break;
          ++pc;
        } else {
          // Only instructions that consume a rune, and Match, get their slots stored. Jumps,
          // splits, saves and assertions are listed just to mark them as visited.
          std::copy(scratch_.begin(), scratch_.end(), list.Slots(index));
          break;
        }
      }
    }
  }

  // At the end of input the first thread, in priority order, that has
  // reached Match is the leftmost-first result.
  bool TakeMatch(std::vector<std::size_t>& slots) {
    for (std::size_t i = 0; i < current_.size; ++i) {
      if (program_.insts_[current_.dense[i]].op == Op::kMatch) {
        const std::size_t* found = current_.Slots(i);
        slots.assign(found, found + program_.slots_);
        return true;
      }
    }
    return false;
  }

  const Program& program_;
  std::string_view input_;
  ThreadList current_;
  ThreadList next_;
  std::vector<std::size_t> scratch_;
  std::vector<Frame> stack_;
};

// When this returns false the contents of slots have no meaning, since Scan may have filled in
// some groups before failing.
bool Program::FullMatch(std::string_view input, std::vector<std::size_t>& slots) const {
  if (scan_) return Scan(input, slots);
  return Matcher(*this, input).Run(slots);
}

}  // namespace regex::detail
