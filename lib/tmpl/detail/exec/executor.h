// One rendering: the walk over a tree with the page data, shared by the
// files of the execution phase. exec.cc walks nodes and evaluates
// pipelines, builtins.cc holds the built-in functions, time_methods.cc the
// methods of time values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "date/date.h"
#include "errors/errors.h"
#include "tmpl/detail/exec/exec.h"
#include "tmpl/detail/parse/ast.h"
#include "tmpl/detail/stack.h"
#include "tmpl/tmpl.h"

namespace tmpl::detail {

// Unwinds a failed rendering to Executor::Run.
struct ExecFailure {
  errors::Error error;
};

// How a walk goes on after a node: kAbort unwinds a failed rendering whose
// error Executor keeps; kTailCall hands the template call that ends a
// template (its target and dot kept in Executor) to the loop running it.
enum class Flow : uint8_t { kNormal, kBreak, kContinue, kAbort, kTailCall };

// The static type of map values and of []interface{} elements.
inline constexpr std::string_view kInterfaceType = "interface {}";

// Stands for "no final value" in a command's `final` parameter, told apart
// by address from a final value that is missing.
inline constexpr Value kNoFinal = Value::Missing();
inline const Value& NoFinal() { return kNoFinal; }
inline bool HasFinal(const Value& final) { return &final != &kNoFinal; }

inline bool IsAbsent(const Value& v) { return v.kind() == Kind::kNil || v.kind() == Kind::kMissing; }

// Go's truth: non-zero numbers, non-empty text and collections, any record
// or time.
bool IsTrue(const Value& v);

// Bytes that live as long as one rendering, handed out in 4 KiB chunks.
class TextArena final {
 public:
  std::string_view Copy(std::string_view s);

 private:
  static constexpr size_t kChunkSize = 4096;
  std::vector<std::unique_ptr<char[]>> chunks_;
  char* next_ = nullptr;
  size_t avail_ = 0;
};

class Executor;

// One call of a built-in function, `id` in command `cmd` (a bare identifier
// argument has an empty command), with the final value of the pipeline.
class BuiltinCall final {
 public:
  BuiltinCall(Executor& e, const Value& d, const IdentifierNode& i, const CommandNode& cmd,
              const Value& final, bool has_cmd)
      : exec(e), dot(d), id(i), cmd_(cmd), final_(final), has_cmd_(has_cmd) {}
  ~BuiltinCall() {
    if (on_shared_stack_) DropSharedArgs();
  }
  BuiltinCall(const BuiltinCall&) = delete;
  BuiltinCall& operator=(const BuiltinCall&) = delete;

  Executor& exec;
  const Value& dot;
  const IdentifierNode& id;

  // The arguments written in the template (the function name not counted).
  size_t written() const { return has_cmd_ ? cmd_.args.size() - 1 : 0; }
  const Node& written_arg(size_t i) const { return *cmd_.args[i + 1]; }
  const Value& final() const { return final_; }
  // Written arguments and the final value.
  size_t count() const { return written() + (HasFinal(final_) ? 1 : 0); }

  // Fails as Go does when count() is not `want` (at least `want`).
  void Arity(size_t want, bool at_least) const {
    const size_t n = count();
    if (!(at_least ? n >= want : n == want)) FailArity(want, at_least);
  }
  // Evaluates the written arguments in order, then appends the final value;
  // `check_first` (if set) sees the first written one as soon as it has its
  // value. The values stay valid for the life of the call. (Defined in
  // builtins.cc, its only user, to be inlined there.)
  struct Args {
    Value* v;
    size_t n;
  };
  Args EvalArgs(void (*check_first)(BuiltinCall&, const Node&, const Value&) = nullptr);
  // "error calling NAME: message", at the call.
  [[noreturn]] void Fail(std::string_view message) const;

 private:
  [[noreturn]] void FailArity(size_t want, bool at_least) const;
  // EvalArgs for more than kInlineArgs values.
  Args EvalSharedArgs(void (*check_first)(BuiltinCall&, const Node&, const Value&));
  void DropSharedArgs();

  // Arguments up to this many are kept in the call itself, built in place;
  // more go on the executor's shared stack.
  static constexpr size_t kInlineArgs = 8;

  const CommandNode& cmd_;
  const Value& final_;
  bool has_cmd_;
  bool on_shared_stack_ = false;
  size_t mark_ = 0;
  union InlineArgs {
    InlineArgs() {}  // left unset: EvalArgs builds each value it hands out
    Value v[kInlineArgs];
  } inline_;
};

// The built-in function `call.id` names, applied.
Value CallBuiltin(BuiltinCall& call);

// A settled call (cmd.settled set, no final value): by its op, or by the
// general call, which evaluates the arguments again, where their kinds
// leave it there.
Value EvalSettled(Executor& e, const Value& dot, const CommandNode& cmd);

// A method call on a value (`.T.Format "x"`): the field node, its command
// (null when the field is an argument, which takes no arguments) and the
// pipeline's final value.
struct MethodCall {
  Executor& exec;
  const Value& dot;
  const std::string& name;
  const Node& node;
  const CommandNode* cmd;
  const Value& final;
  // The field node's cache for this name, which also keeps the method a
  // time receiver resolved it to.
  const FieldCache& cache;

  size_t written() const { return cmd != nullptr ? cmd->args.size() - 1 : 0; }
  size_t count() const { return written() + (HasFinal(final) ? 1 : 0); }
};

// The methods of time.Time: false when `call.name` is not one.
bool CallTimeMethod(const MethodCall& call, const date::Time& t, Value& result);
// A settled kTimeMethod command on a record whose field is a time, with the
// field's index and the method cached at the node: the method's value, as
// the general chain gives it. False, having evaluated nothing that shows,
// in any other case.
bool CallCachedTimeMethod(Executor& e, const Value& dot, const CommandNode& cmd, Value& result);
// String, the one method of time.Month and time.Weekday (`receiver` is one):
// false for another name.
bool CallNamedIntMethod(const MethodCall& call, const Value& receiver, Value& result);

class Executor final {
 public:
  explicit Executor(Writer& writer);

  // Renders `tree` with `data` as dot; output not yet handed to the Writer
  // when an error occurs is dropped.
  errors::Error Run(const Tree& tree, const Value& data);

  // ---- for built-in functions and methods ----

  // Fails with `message`, at the node last set with At().
  [[noreturn]] void Fail(std::string_view message);
  // "error calling NAME: message", at `where`.
  [[noreturn]] void FailCall(const Node& where, std::string_view name, std::string_view message);
  void At(const Node* n) { at_ = n; }
  // An argument's value (an operand that is not the command's head).
  Value EvalArg(const Value& dot, const Node& n) {
    at_ = &n;
    switch (n.type) {
      case NodeType::kDot:
        return dot;
      case NodeType::kString:
        return Value::String(static_cast<const StringNode&>(n).text);
      case NodeType::kNumber: {
        const auto& number = static_cast<const NumberNode&>(n);
        if (!number.overflows_int) return number.value;
        break;
      }
      case NodeType::kVariable: {
        const auto& v = static_cast<const VariableNode&>(n);
        if (v.idents.size() == 1) return vars_[base_ + static_cast<size_t>(v.slot)].value;
        break;
      }
      case NodeType::kField: {
        const int index = CachedFieldIndex(dot, static_cast<const FieldNode&>(n));
        if (index >= 0) return dot.RecordField(static_cast<size_t>(index));
        break;
      }
      case NodeType::kPipe: {
        // A parenthesised settled call, with stack to spare: what its
        // pipeline would do, without one.
        const auto& pipe = static_cast<const PipeNode&>(n);
        if (pipe.settled_call && !gauge_.Low()) return EvalSettled(*this, dot, *pipe.cmds[0]);
        break;
      }
      default:
        break;
    }
    return EvalOtherArg(dot, n);
  }
  // A string to build a result in; Keep() it before building the next.
  std::string& Scratch() {
    scratch_.clear();
    return scratch_;
  }
  // Text or a time that outlives the expression that made it.
  std::string_view Keep(std::string_view s) { return arena_.Copy(s); }
  const date::Time& Keep(const date::Time& t) { return times_.emplace_back(t); }
  // The shared stack of evaluated arguments.
  std::vector<Value>& args() { return args_; }

 private:
  // A variable, and whether its static type is interface {} (a range
  // element of an interface list or map).
  struct Slot {
    Value value;
    bool iface = false;
  };

  void Send(std::string_view bytes);
  void Flush();
  void MaybeFlush() {
    // The Writer is called on the calling thread only: output made on a
    // spare stack waits until the walk is back.
    if (out_.size() >= kFlushSize && on_caller_stack_) Flush();
  }
  void WriteText(const TextNode& node) {
    if (node.text.size() >= kFlushSize && on_caller_stack_) {
      WriteLargeText(node.text);
      return;
    }
    out_ += node.text;
    MaybeFlush();
  }
  void WriteLargeText(const std::string& text);
  [[noreturn]] void FailUnknownNode(const Node& node);
  void Print(const Value& v);

  // `tail`: nothing of the running template follows `node`, so a template
  // call there replaces the running template's frame instead of nesting (a
  // template that calls itself for each character of a text nests no
  // deeper for it). Only the loop in WalkTemplate passes true.
  Flow Walk(const Value& dot, const Node& node, bool tail = false);
  Flow WalkNode(const Value& dot, const Node& node, bool tail);  // one node that may be no list
  void WalkAction(const Value& dot, const ActionNode& action);
  Value EvalCondition(const Value& dot, const BranchNode& node);
  Flow WalkIfOrWith(const Value& dot, const BranchNode& node, bool tail);
  Flow WalkRange(const Value& dot, const BranchNode& node);
  Value EvalTemplateArg(const Value& dot, const PipeNode& pipe);
  Flow WalkTemplate(const Value& dot, const TemplateNode& node, bool tail);
  // Runs `f` one level deeper, on a spare stack when this one runs short.
  template <class F>
  auto Nested(F&& f) -> decltype(f());
  [[noreturn]] void FailDepth();

  void SetVar(const VariableNode& var, const Value& v, bool iface = false);
  Value EvalCommands(const Value& dot, const PipeNode& pipe, size_t count);
  Value EvalPipeline(const Value& dot, const PipeNode& pipe);
  // Fails when an operand that is no function is given arguments.
  void NotAFunction(const CommandNode& cmd, const Value& final) {
    if (cmd.args.size() > 1 || HasFinal(final)) FailNotAFunction(cmd);
  }
  [[noreturn]] void FailNotAFunction(const CommandNode& cmd);
  // A settled call goes to its own evaluation from the caller's frame, not
  // through the general command's.
  Value EvalCommand(const Value& dot, const CommandNode& cmd, const Value& final) {
    if (cmd.settled != SettledOp::kNone && !HasFinal(final)) {
      switch (cmd.settled) {
        case SettledOp::kField: {
          const auto& f = static_cast<const FieldNode&>(*cmd.args[0]);
          const int index = CachedFieldIndex(dot, f);
          if (index < 0) break;
          at_ = &f;
          return dot.RecordField(static_cast<size_t>(index));
        }
        case SettledOp::kVariable: {
          const auto& v = static_cast<const VariableNode&>(*cmd.args[0]);
          at_ = &v;
          return vars_[base_ + static_cast<size_t>(v.slot)].value;
        }
        case SettledOp::kDot:
          at_ = cmd.args[0].get();
          return dot;
        case SettledOp::kTimeMethod:
          if (Value v; CallCachedTimeMethod(*this, dot, cmd, v)) return v;
          break;
        default:
          return EvalSettled(*this, dot, cmd);
      }
    }
    return EvalOtherCommand(dot, cmd, final);
  }
  Value EvalOtherCommand(const Value& dot, const CommandNode& cmd, const Value& final);
  Value NumberValue(const NumberNode& n);
  // The cases of EvalArg that its inline part leaves.
  Value EvalOtherArg(const Value& dot, const Node& n);
  // For `.Name` on a record whose field index the node has cached already,
  // that index: the common field read, without the general chain's checks.
  // -1 otherwise. (The callers return the field as it is made: a Value
  // copied just after it was written costs a stalled load.)
  static int CachedFieldIndex(const Value& receiver, const FieldNode& f) {
    if (receiver.kind() != Kind::kRecord || f.idents.size() != 1) return -1;
    return f.caches[0].Get(receiver.AsRecordType().id());
  }
  Value EvalFieldChain(const Value& dot, Value receiver, bool iface, const Node& node,
                       const std::vector<std::string>& idents, size_t from, const FieldCache* caches,
                       const CommandNode* cmd, const Value& final);
  Value EvalField(const Value& dot, const std::string& name, const FieldCache& cache, const Node& node,
                  const CommandNode* cmd, const Value& final, const Value& receiver, bool iface);

  Writer& writer_;
  std::string out_;
  std::vector<Slot> vars_;
  std::vector<Value> args_;
  TextArena arena_;
  std::string scratch_;
  std::deque<date::Time> times_;  // deque: elements never move
  errors::Error failure_;         // why the walk aborted
  // The call a kTailCall hands over: its template and its dot.
  const Tree* tail_target_ = nullptr;
  Value tail_dot_;
  size_t base_ = 0;
  int template_depth_ = 0;  // {{template}} calls being executed
  int spare_stacks_ = 0;    // spare stacks the walk has moved on to
  StackGauge gauge_ = StackGauge::ForCaller();
  // Whether the walk runs on the calling thread, the only one that may
  // call the Writer.
  bool on_caller_stack_ = true;
  const Tree* tree_ = nullptr;
  const Node* at_ = nullptr;
  // Whether dot's static type is interface {}.
  bool dot_iface_ = false;
};

}  // namespace tmpl::detail
