/*
 * Renders a parsed template by walking its nodes recursively and gathering the output in one
 * buffer, which goes to the Writer in large pieces. Run sets up the first variable frame and
 * starts Walk; actions, conditions, ranges and template calls evaluate their pipelines through
 * EvalPipeline or a shorter path, and field names end in EvalField. Variables of the running
 * templates share one vector, each template seeing the part that begins at base_. Evaluation
 * errors are thrown as ExecFailure, and WalkTemplate turns them into Flow::kAbort. The node in at_
 * gives an error its position, so it has to be set before anything that can fail.
 */
#include "tmpl/detail/exec/exec.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

#include "tmpl/detail/exec/executor.h"
#include "tmpl/detail/print/print.h"
#include "tmpl/detail/quote.h"

namespace tmpl::detail {

bool IsTrue(const Value& v) {
  switch (v.kind()) {
    case Kind::kNil:
    case Kind::kMissing:
      return false;
    case Kind::kBool:
      return v.AsBool();
    case Kind::kInt:
      return v.AsInt() != 0;
    case Kind::kFloat:
      // NaN is unequal to 0 and so counts as true; negative zero counts as false.
      return v.AsFloat() != 0;
    case Kind::kString:
    case Kind::kHtml:
      return !v.AsString().empty();
    case Kind::kList:
      return v.ListSize() > 0;
    case Kind::kMap:
      return v.AsMap().size() > 0;
    case Kind::kTime:
    case Kind::kRecord:
      return true;
  }
  return false;
}

// Hands out the next bytes of the newest chunk. When the text does not fit, a new chunk is started
// and the rest of the old one is left unused: with 96 bytes left, a text of 100 opens a chunk of
// 4096 and leaves 3996. A text of 5000 gets a chunk of exactly that size, so the next copy opens
// another. Old chunks stay in chunks_, which keeps earlier views valid.
std::string_view TextArena::Copy(std::string_view s) {
  if (s.empty()) return {};
  if (s.size() > avail_) {
    size_t size = std::max(kChunkSize, s.size());
    chunks_.push_back(std::make_unique_for_overwrite<char[]>(size));  // no need to zero it
    next_ = chunks_.back().get();
    avail_ = size;
  }
  std::memcpy(next_, s.data(), s.size());
  std::string_view kept(next_, s.size());
  next_ += s.size();
  avail_ -= s.size();
  return kept;
}

// The buffer is flushed only after it has reached kFlushSize. The extra quarter lets an append of
// up to 4096 bytes cross that mark without a reallocation.
Executor::Executor(Writer& writer) : writer_(writer) { out_.reserve(kFlushSize + kFlushSize / 4); }

// A failure arrives here in two ways: as kAbort with failure_ set when it happened inside a
// template call, or as an exception when it happened in the outermost tree or while writing the
// last output. The output buffer, base_ and the counters are not reset here, so this relies on a
// newly made Executor, as ExecuteTree provides.
errors::Error Executor::Run(const Tree& tree, const Value& data) {
  try {
    tree_ = &tree;
    vars_.assign(static_cast<size_t>(tree.frame_size), Slot{});
    // Nil data is no value at all in Go: {{.x}} on it prints nothing.
    const Value root = data.kind() == Kind::kNil ? Value::Missing() : data;
    // Slot 0 of a frame holds the data its template was started with, so frame_size must be at
    // least 1. WalkTemplate fills the same slot for a called template.
    vars_[0].value = root;
    dot_iface_ = false;
    if (Walk(root, *tree.root) == Flow::kAbort) return std::move(failure_);
    if (!out_.empty()) {
      if (errors::Error err = writer_.Write(out_)) return err;
    }
  } catch (ExecFailure& f) {
    return std::move(f.error);
  }
  return {};
}

// Builds the message from tree_ and at_, then throws. Both must describe the template being run,
// which is why WalkTemplate switches tree_ together with the frame. With no node set yet, the
// message names only the template.
void Executor::Fail(std::string_view message) {
  std::string text = "template: ";
  if (at_ == nullptr) {
    text += tree_->name;
    text += ": ";
  } else {
    text += tree_->Location(at_->pos);
    text += ": executing ";
    AppendQuote(text, tree_->name);
    text += " at <";
    text += at_->String();
    text += ">: ";
  }
  text += message;
  throw ExecFailure{errors::Error::New(std::move(text))};
}

void Executor::FailCall(const Node& where, std::string_view name, std::string_view message) {
  // Evaluating the arguments has moved at_ to them, so it is put back to the call before the
  // message is built.
  at_ = &where;
  Fail("error calling " + std::string(name) + ": " + std::string(message));
}

void Executor::Send(std::string_view bytes) {
  if (bytes.empty()) return;
  // A Writer's error is passed on as it is, without the template position that Fail adds.
  if (errors::Error err = writer_.Write(bytes)) throw ExecFailure{std::move(err)};
}

void Executor::Flush() {
  Send(out_);
  out_.clear();
}

// The buffered output must go out first, or the large text would overtake what was rendered before
// it. WriteText comes here only on the caller's stack; on a spare stack even a large text is
// appended to the buffer.
void Executor::WriteLargeText(const std::string& text) {
  // A large text goes out as it is, without a copy.
  Flush();
  Send(text);
}

void Executor::FailUnknownNode(const Node& node) {
  at_ = &node;
  Fail("unknown node: " + node.String());
}

// An action's value as text/template prints it.
void Executor::Print(const Value& v) {
  std::string_view text;
  if (TextOf(v, text)) {
    out_ += text;
  } else if (IsAbsent(v)) {
    out_ += "<no value>";
  } else {
    AppendPrint(out_, v);
  }
}

// Calls f directly while the stack has room. Otherwise f runs on a spare stack and its result is
// carried back through a local, so the result type needs a default value and assignment. Reaching
// the limit on spare stacks, or failing to run on one, is reported as a depth error.
template <class F>
auto Executor::Nested(F&& f) -> decltype(f()) {
  if (!gauge_.Low()) return f();
  // The rest of this level runs on a spare stack while this thread waits.
  if (spare_stacks_ == kMaxSpareStacks) FailDepth();
  decltype(f()) result{};
  // Restoring in a destructor also covers FailDepth throwing below. The guard is made before the
  // count goes up, with nothing that can throw in between, so its decrement matches.
  struct Restore {
    Executor& e;
    StackGauge gauge;
    bool on_caller_stack;
    ~Restore() {
      e.gauge_ = gauge;
      e.on_caller_stack_ = on_caller_stack;
      --e.spare_stacks_;
    }
  } restore{*this, gauge_, on_caller_stack_};
  ++spare_stacks_;
  auto run = [&] {
    gauge_ = StackGauge::ForSpareStack();
    on_caller_stack_ = false;
    result = f();
  };
  if (!RunOnSpareStack(run)) FailDepth();
  return result;
}

void Executor::FailDepth() {
  Fail("exceeded maximum template depth (" + std::to_string(kMaxTemplateDepth) + ")");
}

// Passes tail on to the last node only: in a list of three, the node at index 2 may end in a tail
// call, while one at index 0 would drop the two after it. Any flow but kNormal stops the list and
// is handed up: break and continue to WalkRange, a tail call to the loop in WalkTemplate.
Flow Executor::Walk(const Value& dot, const Node& node, bool tail) {
  if (node.type != NodeType::kList) return WalkNode(dot, node, tail);
  // The nodes of a list are dispatched here, without a call of Walk each.
  const auto& nodes = static_cast<const ListNode&>(node).nodes;
  const size_t n = nodes.size();
  for (size_t i = 0; i < n; ++i) {
    Flow f = WalkNode(dot, *nodes[i], tail && i + 1 == n);
    if (f != Flow::kNormal) return f;
  }
  return Flow::kNormal;
}

inline Flow Executor::WalkNode(const Value& dot, const Node& node, bool tail) {
  switch (node.type) {
    case NodeType::kText:
      WriteText(static_cast<const TextNode&>(node));
      return Flow::kNormal;
    case NodeType::kAction:
      WalkAction(dot, static_cast<const ActionNode&>(node));
      // Actions append to the buffer without looking at its size, so the check is made once after
      // each.
      MaybeFlush();
      return Flow::kNormal;
    case NodeType::kList:
      return Walk(dot, node, tail);
    case NodeType::kIf:
    case NodeType::kWith:
      return WalkIfOrWith(dot, static_cast<const BranchNode&>(node), tail);
    case NodeType::kRange:
      // A range gets no tail flag: a template call in its body has to return here for the next
      // element.
      return WalkRange(dot, static_cast<const BranchNode&>(node));
    case NodeType::kTemplate:
      return WalkTemplate(dot, static_cast<const TemplateNode&>(node), tail);
    case NodeType::kBreak:
      return Flow::kBreak;
    case NodeType::kContinue:
      return Flow::kContinue;
    case NodeType::kComment:
      return Flow::kNormal;
    default:
      FailUnknownNode(node);
  }
}

void Executor::WalkAction(const Value& dot, const ActionNode& action) {
  at_ = &action;
  const PipeNode& pipe = *action.pipe;
  const size_t n = pipe.cmds.size();
  // The count n includes the escaper: for a value, a function and an escaper n is 3, and
  // EvalCommands runs the first 2. This path skips EvalPipeline, so the escaper is given a nil as
  // nil, not as a missing value.
  if (pipe.decl.empty() && n > 0 && pipe.cmds[n - 1]->escaper != nullptr) {
    at_ = &pipe;
    // The final escaper writes straight into the output; most often it
    // escapes one command's value.
    Value v = n == 2 ? EvalCommand(dot, *pipe.cmds[0], NoFinal()) : EvalCommands(dot, pipe, n - 1);
    pipe.cmds[n - 1]->escaper(out_, v);
    return;
  }
  Value v = EvalPipeline(dot, pipe);
  // An action that declares a variable prints nothing.
  if (pipe.decl.empty()) Print(v);
}

// The value an if or with tests. An if of one command needs none of a
// pipeline's work on its value: nil and no value are both false, and it
// declares nothing.
Value Executor::EvalCondition(const Value& dot, const BranchNode& node) {
  const PipeNode& pipe = *node.pipe;
  if (node.type != NodeType::kIf || pipe.cmds.size() != 1 || !pipe.decl.empty()) {
    return EvalPipeline(dot, pipe);
  }
  at_ = &pipe;
  return EvalCommand(dot, *pipe.cmds[0], NoFinal());
}

// Runs the list or the else list with the same tail flag, as nothing of this node follows either
// of them. A tail call from a with body is fine although v ends with this frame: WalkTemplate has
// by then evaluated the argument into tail_dot_.
Flow Executor::WalkIfOrWith(const Value& dot, const BranchNode& node, bool tail) {
  at_ = &node;
  return Nested([&] {
    Value v = EvalCondition(dot, node);
    if (IsTrue(v)) {
      if (node.type != NodeType::kWith) return Walk(dot, *node.list, tail);
      const bool saved_iface = dot_iface_;
      dot_iface_ = false;
      Flow f = Walk(v, *node.list, tail);
      // Not reached when the body throws. That needs no guard, since WalkTemplate restores its own
      // saved flag when it catches the failure, and otherwise Run ends the rendering.
      dot_iface_ = saved_iface;
      return f;
    }
    if (node.else_list) return Walk(dot, *node.else_list, tail);
    return Flow::kNormal;
  });
}

// Walks the body once per element with the element as dot. In the switch below, a break outside
// the loops means there was nothing to walk and leads to the else list; a loop that ran at all
// returns from its own case, even when the body broke out at the first element.
Flow Executor::WalkRange(const Value& dot, const BranchNode& node) {
  at_ = &node;
  return Nested([&] {
    const PipeNode& pipe = *node.pipe;
    // EvalPipeline also stores the whole collection in the declared variables. The first element
    // overwrites it; when there is none, the variables still hold it in the else list.
    Value v = EvalPipeline(dot, pipe);
    // Elements of a map[string]interface{} or []interface{} have the static
    // type interface {}, which error texts name.
    const bool elem_iface =
        v.kind() == Kind::kMap || (v.kind() == Kind::kList && ValueAccess::ListElemType(v) == kInterfaceType);
    const bool saved_iface = dot_iface_;
    bool aborted = false;
    // Walks the body for one element; false when the loop ends there.
    auto one = [&](const Value& index, const Value& elem) -> bool {
      if (!pipe.decl.empty()) {
        // One variable receives the element; of two, the first receives the index or key. For the
        // list "a", "b" the second pass sets them to 1 and "b".
        if (pipe.decl.size() == 1) {
          SetVar(*pipe.decl[0], elem, elem_iface);
        } else {
          SetVar(*pipe.decl[0], index);
          SetVar(*pipe.decl[1], elem, elem_iface);
        }
      }
      dot_iface_ = elem_iface;
      Flow f = Walk(elem, *node.list);
      dot_iface_ = saved_iface;
      // A break and a failure both end the loop, but only the failure must travel further up, so
      // it is remembered apart. A continue needs nothing, as the body has already stopped.
      aborted = f == Flow::kAbort;
      return f != Flow::kBreak && !aborted;
    };
    switch (v.kind()) {
      case Kind::kList: {
        size_t size = v.ListSize();
        if (size == 0) break;
        for (size_t i = 0; i < size; ++i) {
          if (!one(TypedInt(static_cast<int64_t>(i), TypeTag::kInt), v.ListAt(i))) break;
        }
        return aborted ? Flow::kAbort : Flow::kNormal;
      }
      case Kind::kMap: {
        const Map& m = v.AsMap();
        if (m.size() == 0) break;
        for (size_t i = 0; i < m.size(); ++i) {
          if (!one(Value::String(m.KeyAt(i)), m.ValueAt(i))) break;
        }
        return aborted ? Flow::kAbort : Flow::kNormal;
      }
      case Kind::kNil:
      case Kind::kMissing:
        break;
      default: {
        std::string text = "range can't iterate over ";
        AppendPrint(text, v);
        Fail(text);
      }
    }
    if (node.else_list) return Walk(dot, *node.else_list);
    return Flow::kNormal;
  });
}

// The dot a {{template}} call passes: most often its own dot, which needs
// no pipeline (a nil dot is no value, as EvalPipeline makes it).
Value Executor::EvalTemplateArg(const Value& dot, const PipeNode& pipe) {
  if (pipe.cmds.size() != 1 || !pipe.decl.empty()) return EvalPipeline(dot, pipe);
  const CommandNode& cmd = *pipe.cmds[0];
  if (cmd.args.size() != 1 || cmd.args[0]->type != NodeType::kDot) return EvalPipeline(dot, pipe);
  at_ = cmd.args[0].get();
  return dot.kind() == Kind::kNil ? Value::Missing() : dot;
}

// Runs the called template in a new frame on top of vars_. In tail position it only records the
// target and dot and returns kTailCall; the loop of the enclosing call then runs that template in
// the same frame, so neither the stack nor vars_ grows with the number of such calls.
Flow Executor::WalkTemplate(const Value& dot, const TemplateNode& node, bool tail) {
  at_ = &node;
  if (node.target == nullptr) {
    std::string text = "template ";
    AppendQuote(text, node.name);
    Fail(text + " not defined");
  }
  if (template_depth_ == kMaxTemplateDepth) FailDepth();
  if (tail) {
    // Counted as a nested call, so the depth limit falls where it would.
    tail_dot_ = node.pipe ? EvalTemplateArg(dot, *node.pipe) : Value::Missing();
    tail_target_ = node.target;
    ++template_depth_;
    return Flow::kTailCall;
  }
  ++template_depth_;
  // Tail calls made below raise template_depth_ without lowering it. Keeping this call's own depth
  // undoes them all at once: entered at 5, the call is at 6, three tail calls make it 9, and the
  // end sets it back to 5.
  const int depth = template_depth_;
  const Flow flow = Nested([&] {
    // Without an argument the template runs on nil data: no value, as
    // nil data given to Run is.
    Value new_dot = node.pipe ? EvalTemplateArg(dot, *node.pipe) : Value::Missing();
    const Tree* target = node.target;
    const Tree* saved_tree = tree_;
    const size_t saved_base = base_;
    const size_t top = vars_.size();
    base_ = top;
    const bool saved_iface = dot_iface_;
    Flow f = Flow::kNormal;
    for (;;) {
      // With 3 slots in use and a frame_size of 2, top is 3 and end is 5, so the template's slot 1
      // is vars_[4].
      const size_t end = top + static_cast<size_t>(target->frame_size);
      if (vars_.size() == end) {
        // A frame of the size the last one had (a template that calls
        // itself last): fresh slots without the vector's resizing.
        for (size_t i = top; i < end; ++i) vars_[i] = Slot{};
      } else {
        // Shrinking first makes every slot of the frame new; growing alone would leave the
        // previous template's values in the slots both share.
        vars_.resize(top);
        vars_.resize(end);
      }
      vars_[base_].value = new_dot;
      tree_ = target;
      dot_iface_ = false;
      try {
        // The walk gets new_dot, not a reference to the slot: a nested call resizes vars_, which
        // may move its elements.
        f = Walk(new_dot, *target->root, /*tail=*/true);
      } catch (ExecFailure& failure) {
        // From here the walk unwinds by returning: deep template calls make
        // very many frames, and unwinding them by exception is slow.
        failure_ = std::move(failure.error);
        f = Flow::kAbort;
      }
      if (f != Flow::kTailCall) break;
      new_dot = tail_dot_;
      target = tail_target_;
    }
    dot_iface_ = saved_iface;
    tree_ = saved_tree;
    base_ = saved_base;
    vars_.resize(top);
    // A break or continue that reaches the top of the called template ends that template only and
    // does not touch a loop of the caller.
    return f == Flow::kAbort ? Flow::kAbort : Flow::kNormal;
  });
  template_depth_ = depth - 1;
  return flow;
}

// ---- pipelines and commands ----

void Executor::SetVar(const VariableNode& var, const Value& v, bool iface) {
  // Slots count from the start of the running template's frame; a negative one marks a variable
  // that was not resolved.
  if (var.slot < 0) Fail("undefined variable: " + var.idents[0]);
  vars_[base_ + static_cast<size_t>(var.slot)] = Slot{v, iface};
}

// Runs the first `count` commands of `pipe`.
Value Executor::EvalCommands(const Value& dot, const PipeNode& pipe, size_t count) {
  if (count == 0) return Value::Missing();
  Value v = EvalCommand(dot, *pipe.cmds[0], NoFinal());
  // Later commands get the previous result even when it is missing.
  for (size_t i = 1; i < count; ++i) v = EvalCommand(dot, *pipe.cmds[i], v);
  return v;
}

Value Executor::EvalPipeline(const Value& dot, const PipeNode& pipe) {
  at_ = &pipe;
  // One command, the common pipeline, makes its value in place.
  Value v = pipe.cmds.size() == 1 ? EvalCommand(dot, *pipe.cmds[0], NoFinal())
                                  : EvalCommands(dot, pipe, pipe.cmds.size());
  // Go unwraps a pipeline's interface result: a nil becomes no value, so
  // fields of it give no value rather than a nil pointer error.
  if (v.kind() == Kind::kNil) v = Value::Missing();
  for (const auto& var : pipe.decl) SetVar(*var, v);
  return v;
}

void Executor::FailNotAFunction(const CommandNode& cmd) {
  Fail("can't give argument to non-function " + cmd.args[0]->String());
}

// Evaluates a command by the type of its first operand. Fields, chains and functions pass the
// remaining arguments and the final value on; the other operands refuse them through NotAFunction.
// An escaper comes first, as it works on the final value alone.
Value Executor::EvalOtherCommand(const Value& dot, const CommandNode& cmd, const Value& final) {
  if (cmd.escaper != nullptr) {
    std::string& text = Scratch();
    cmd.escaper(text, final);
    // The scratch string is shared and cleared at its next use, so the result must be copied into
    // the arena.
    return Value::String(Keep(text));
  }
  const Node& first = *cmd.args[0];
  switch (first.type) {
    case NodeType::kField: {
      const auto& f = static_cast<const FieldNode&>(first);
      at_ = &f;
      if (cmd.args.size() == 1 && !HasFinal(final)) {
        // The cache is filled by EvalField, so the first read of a field for a record type takes
        // the chain below and later ones can return here.
        const int index = CachedFieldIndex(dot, f);
        if (index >= 0) return dot.RecordField(static_cast<size_t>(index));
      }
      // .Field.Method of a record (.CreatedAt.Format "15:04"), its field's
      // index cached: the chain's one step taken here.
      if (f.idents.size() == 2 && dot.kind() == Kind::kRecord) {
        const int index = f.caches[0].Get(dot.AsRecordType().id());
        if (index >= 0) {
          const Value receiver = dot.RecordField(static_cast<size_t>(index));
          // The interface flag is false because the receiver came from a record, just as
          // EvalFieldChain sets it only after a step through a map.
          return EvalField(dot, f.idents[1], f.caches[1], f, &cmd, final, receiver, false);
        }
      }
      return EvalFieldChain(dot, dot, dot_iface_, f, f.idents, 0, f.caches.data(), &cmd, final);
    }
    case NodeType::kChain: {
      const auto& c = static_cast<const ChainNode&>(first);
      at_ = &c;
      if (c.node->type == NodeType::kNil) Fail("indirection through explicit nil in " + c.String());
      Value receiver = EvalArg(dot, *c.node);
      return EvalFieldChain(dot, receiver, false, c, c.fields, 0, c.caches.data(), &cmd, final);
    }
    case NodeType::kIdentifier: {
      const auto& id = static_cast<const IdentifierNode&>(first);
      at_ = &id;
      BuiltinCall call(*this, dot, id, cmd, final, /*has_cmd=*/true);
      return CallBuiltin(call);
    }
    case NodeType::kPipe: {
      NotAFunction(cmd, final);
      return Nested([&] { return EvalPipeline(dot, static_cast<const PipeNode&>(first)); });
    }
    case NodeType::kVariable: {
      const auto& v = static_cast<const VariableNode&>(first);
      at_ = &v;
      const Slot& slot = vars_[base_ + static_cast<size_t>(v.slot)];
      if (v.idents.size() == 1) {
        NotAFunction(cmd, final);
        return slot.value;
      }
      // idents[0] is the variable's own name, so the fields start at 1 and the caches are shifted
      // by one to match. For a variable followed by .A.B, A uses caches[1] and B uses caches[2].
      return EvalFieldChain(dot, slot.value, slot.iface, v, v.idents, 1, v.caches.data() + 1,
                            &cmd, final);
    }
    default:
      break;
  }
  at_ = &first;
  NotAFunction(cmd, final);
  switch (first.type) {
    case NodeType::kBool:
      return Value::Bool(static_cast<const BoolNode&>(first).value);
    case NodeType::kDot:
      return dot;
    case NodeType::kNil:
      Fail("nil is not a command");
    case NodeType::kNumber:
      return NumberValue(static_cast<const NumberNode&>(first));
    case NodeType::kString:
      return Value::String(static_cast<const StringNode&>(first).text);
    default:
      Fail("can't evaluate command " + first.String());
  }
}

// An overflowing number fails when it is evaluated, not before, so one in a branch that is not
// taken does no harm.
Value Executor::NumberValue(const NumberNode& n) {
  if (n.overflows_int) Fail(n.text + " overflows int");
  return n.value;
}

Value Executor::EvalOtherArg(const Value& dot, const Node& n) {
  switch (n.type) {
    case NodeType::kDot:
      return dot;
    case NodeType::kNil:
      // A literal nil is a proper argument, whereas as a command of its own it fails in
      // EvalOtherCommand.
      return Value::Nil();
    case NodeType::kField: {
      const auto& f = static_cast<const FieldNode&>(n);
      return EvalFieldChain(dot, dot, dot_iface_, f, f.idents, 0, f.caches.data(), nullptr,
                            NoFinal());
    }
    case NodeType::kVariable: {
      const auto& v = static_cast<const VariableNode&>(n);
      const Slot& slot = vars_[base_ + static_cast<size_t>(v.slot)];
      if (v.idents.size() == 1) return slot.value;
      return EvalFieldChain(dot, slot.value, slot.iface, v, v.idents, 1, v.caches.data() + 1,
                            nullptr, NoFinal());
    }
    case NodeType::kPipe:
      return Nested([&] { return EvalPipeline(dot, static_cast<const PipeNode&>(n)); });
    case NodeType::kIdentifier: {
      const auto& id = static_cast<const IdentifierNode&>(n);
      CommandNode bare(n.pos);
      // The bare command has an empty argument list. With has_cmd false, written() gives 0 instead
      // of subtracting 1 from a size of 0, which would wrap around.
      BuiltinCall call(*this, dot, id, bare, NoFinal(), /*has_cmd=*/false);
      return CallBuiltin(call);
    }
    case NodeType::kChain: {
      const auto& c = static_cast<const ChainNode&>(n);
      if (c.node->type == NodeType::kNil) Fail("indirection through explicit nil in " + c.String());
      Value receiver = EvalArg(dot, *c.node);
      return EvalFieldChain(dot, receiver, false, c, c.fields, 0, c.caches.data(), nullptr,
                            NoFinal());
    }
    case NodeType::kBool:
      return Value::Bool(static_cast<const BoolNode&>(n).value);
    case NodeType::kNumber:
      return NumberValue(static_cast<const NumberNode&>(n));
    case NodeType::kString:
      return Value::String(static_cast<const StringNode&>(n).text);
    default:
      Fail("can't handle " + n.String() + " as argument");
  }
}

// Evaluates idents[from..] on `receiver`; the last one gets the command's
// other arguments (cmd may be null: no arguments) and the final value.
// `iface` says the receiver's static type is interface {}.
Value Executor::EvalFieldChain(const Value& dot, Value receiver, bool iface, const Node& node,
                     const std::vector<std::string>& idents, size_t from,
                     const FieldCache* caches, const CommandNode* cmd, const Value& final) {
  const size_t n = idents.size();
  for (size_t i = from; i + 1 < n; ++i) {
    // Read before receiver is replaced: the flag describes where the new receiver came from. With
    // .A.B.C, the loop takes A and B without arguments and C gets them after it, so from must be
    // below n.
    const bool from_map = receiver.kind() == Kind::kMap;
    receiver = EvalField(dot, idents[i], caches[i - from], node, nullptr, NoFinal(),
                         receiver, iface);
    iface = from_map;
  }
  return EvalField(dot, idents[n - 1], caches[n - 1 - from], node, cmd, final, receiver, iface);
}

// Looks up one name on one receiver. A missing receiver gives a missing value, even with
// arguments, so a chain runs through to its end without an error. An absent map key is missing
// too, while an unknown name on a record fails. Cases that break out of the switch share the error
// at the end.
Value Executor::EvalField(const Value& dot, const std::string& name, const FieldCache& cache,
                const Node& node, const CommandNode* cmd, const Value& final,
                const Value& receiver, bool iface) {
  const bool has_args = (cmd != nullptr && cmd->args.size() > 1) || HasFinal(final);
  switch (receiver.kind()) {
    case Kind::kMissing:
      return receiver;
    case Kind::kNil:
      Fail("nil pointer evaluating interface {}." + name);
    case Kind::kRecord: {
      const RecordType& type = receiver.AsRecordType();
      int index = cache.Get(type.id());
      if (index < 0) {
        index = type.Find(name);
        // Only an index that was found is cached; an unknown name is looked up again and fails
        // each time.
        if (index >= 0) cache.Put(type.id(), index);
      }
      if (index < 0) break;
      if (has_args) Fail(name + " has arguments but cannot be invoked as function");
      return receiver.RecordField(static_cast<size_t>(index));
    }
    case Kind::kMap: {
      if (has_args) Fail(name + " is not a method but has arguments");
      const Value* v = receiver.AsMap().Find(name);
      return v != nullptr ? *v : Value::Missing();
    }
    case Kind::kTime:
      if (Value v; CallTimeMethod(MethodCall{*this, dot, name, node, cmd, final, cache}, receiver.AsTime(), v)) {
        return v;
      }
      break;
    case Kind::kInt:
      if (Value v; IsNamedInt(receiver) &&
                   CallNamedIntMethod(MethodCall{*this, dot, name, node, cmd, final, cache}, receiver, v)) {
        return v;
      }
      break;
    default:
      break;
  }
  Fail("can't evaluate field " + name + " in type " +
       (iface ? std::string(kInterfaceType) : TypeName(receiver)));
}

// Each rendering has its own Executor, so its variables, kept texts and buffer all end with this
// call.
errors::Error ExecuteTree(const Tree& tree, const Value& data, Writer& out) {
  Executor e(out);
  return e.Run(tree, data);
}

}  // namespace tmpl::detail
