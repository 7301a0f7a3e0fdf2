/*
 * Renders a parsed template tree to a Writer by walking its nodes recursively. ExecuteTree makes
 * an Executor for the call; Run sets up the first variable frame and the starting dot, Walk
 * dispatches on statement nodes, and the Eval functions reduce pipelines to Values that Print or
 * an escaper appends to out_. Output gathers in out_ and is sent in batches, so a failed rendering
 * may already have written a part. Failures are thrown as ExecFailure and become the Error that
 * Run returns. Nested bodies share tree_, base_ and dot_iface_, so whoever changes these puts them
 * back afterwards.
 */
#include "tmpl/detail/exec.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <memory>
#include <string_view>
#include <vector>

#include "tmpl/detail/print.h"
#include "tmpl/detail/printf.h"
#include "tmpl/detail/quote.h"
#include "tmpl/detail/stack.h"

namespace tmpl::detail {
namespace {

// Unwinds a failed rendering to ExecuteTree.
struct ExecFailure {
  errors::Error error;
};

// What a walked node asks of the range around it. A list stops at the first result other than
// kNormal and hands it up, and WalkRange consumes it. WalkTemplate drops the result, so a break
// cannot end a range in the calling template.
enum class Flow : uint8_t { kNormal, kBreak, kContinue };

// The static type of map values and of []interface{} elements.
constexpr std::string_view kInterfaceType = "interface {}";

// Stands for "no final value" in a command's `final` parameter, told apart
// by address from a final value that is missing.
const Value& NoFinal() {
  // A function-local static is one object for the whole program, so its address can serve as the
  // mark.
  static const Value kNone = Value::Missing();
  return kNone;
}
// Compares addresses, not contents, so `final` has to be handed on by reference all the way. A
// copy of NoFinal() would count as a real piped argument.
bool HasFinal(const Value& final) { return &final != &NoFinal(); }

// Covers both ways of having nothing: nil, written or found in data, and missing, such as the
// result of looking up an absent map key. Code that must tell them apart tests kind() itself.
bool IsAbsent(const Value& v) { return v.kind() == Kind::kNil || v.kind() == Kind::kMissing; }

// Go's truth: non-zero numbers, non-empty text and collections, any record
// or time.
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
      // Negative zero is false here, while NaN is unequal to zero and so counts as true.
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
  // Reached only by a kind the switch does not list, which then counts as false.
  return false;
}

// The classes within which eq and the ordering functions compare. Html text shares a class with
// plain strings, so the two compare by their bytes; lists, maps, records, times and absent values
// all fall under kInvalid and need separate treatment.
enum class BasicKind { kInvalid, kBool, kInt, kFloat, kString };

BasicKind BasicKindOf(const Value& v) {
  switch (v.kind()) {
    case Kind::kBool: return BasicKind::kBool;
    case Kind::kInt: return BasicKind::kInt;
    case Kind::kFloat: return BasicKind::kFloat;
    case Kind::kString:
    case Kind::kHtml: return BasicKind::kString;
    default: return BasicKind::kInvalid;
  }
}

// Equal and Less hand these texts back through `err`. The first two are complete messages; the two
// after them are markers, which eq and ne extend with the values and their types.
constexpr std::string_view kBadComparison = "incompatible types for comparison";
constexpr std::string_view kBadComparisonType = "invalid type for comparison";
// Marks two values of one non-comparable type; the caller names the value.
constexpr std::string_view kNonComparable = "non-comparable type";
// Marks two values of different non-comparable types.
constexpr std::string_view kNonComparableTypes = "non-comparable types";

// Go's HTMLEscapeString.
void AppendHtmlEscaped(std::string& out, std::string_view s) {
  // Works byte by byte: the characters replaced are all ASCII, so multi-byte UTF-8 sequences pass
  // through whole. A NUL byte becomes the three bytes of U+FFFD.
  for (char c : s) {
    switch (c) {
      case '"': out += "&#34;"; break;
      case '\'': out += "&#39;"; break;
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '\0': out += "\xEF\xBF\xBD"; break;
      default: out += c;
    }
  }
}

// Go's JSEscapeString.
void AppendJsEscaped(std::string& out, std::string_view s) {
  constexpr char kHex[] = "0123456789ABCDEF";
  // At least four digits: a rune above U+FFFF keeps all of its own.
  auto unicode = [&](char32_t cp) {
    out += "\\u";
    int digits = cp > 0xFFFFF ? 6 : cp > 0xFFFF ? 5 : 4;
    for (int k = digits - 1; k >= 0; --k) out += kHex[(cp >> (4 * k)) & 15];
  };
  for (size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '\\': out += "\\\\"; break;
        case '\'': out += "\\'"; break;
        case '"': out += "\\\""; break;
        case '<': out += "\\u003C"; break;
        case '>': out += "\\u003E"; break;
        case '&': out += "\\u0026"; break;
        case '=': out += "\\u003D"; break;
        default:
          if (c < ' ') {
            unicode(c);
          } else {
            out += static_cast<char>(c);
          }
      }
      ++i;
      continue;
    }
    // The loop moves on by r.len, so it relies on DecodeRune giving a length of at least one for
    // non-empty text. A printable rune keeps its original bytes.
    Rune r = DecodeRune(s.substr(i));
    if (IsPrintRune(r.cp)) {
      out.append(s.substr(i, r.len));
    } else {
      unicode(r.cp);
    }
    i += r.len;
  }
}

// Go's url.QueryEscape.
void AppendQueryEscaped(std::string& out, std::string_view s) {
  constexpr char kHex[] = "0123456789ABCDEF";
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    // The test is per byte, so a two-byte character such as C3 A9 becomes %C3%A9. As a space is
    // written as '+', a literal '+' has to take the last branch and become %2B.
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '_' || c == '.' || c == '~') {
      out += ch;
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
}

// Bytes that live as long as one rendering, handed out in 4 KiB chunks.
class TextArena final {
 public:
  std::string_view Copy(std::string_view s) {
    // Empty text takes no room and gives a view with a null data pointer, which also keeps memcpy
    // from being called before a first chunk exists.
    if (s.empty()) return {};
    // Text that does not fit opens a new chunk and leaves the rest of the old one unused. With 96
    // bytes left, a 200-byte text starts a fresh 4096-byte chunk, of which 3896 remain; a text
    // above 4096 bytes gets a chunk of exactly its size.
    if (s.size() > avail_) {
      size_t size = std::max(kChunkSize, s.size());
      // Growing the vector moves only the pointers, not the chunks they own, so views handed out
      // earlier stay valid until the arena is destroyed.
      chunks_.push_back(std::make_unique<char[]>(size));
      next_ = chunks_.back().get();
      avail_ = size;
    }
    std::memcpy(next_, s.data(), s.size());
    std::string_view kept(next_, s.size());
    next_ += s.size();
    avail_ -= s.size();
    return kept;
  }

 private:
  static constexpr size_t kChunkSize = 4096;
  std::vector<std::unique_ptr<char[]>> chunks_;
  char* next_ = nullptr;
  size_t avail_ = 0;
};

// The state of one rendering. Run sets vars_, tree_ and dot_iface_ afresh but leaves out_, the
// arena and the kept lists alone, so an Executor is meant for a single Run.
class Executor final {
 public:
  // out_ can pass kFlushSize before MaybeFlush looks at it; the extra quarter lets it overshoot a
  // little without reallocating.
  explicit Executor(Writer& writer) : writer_(writer) { out_.reserve(kFlushSize + kFlushSize / 4); }

  // Returns an empty Error on success. After a failure, what was flushed earlier stays written and
  // what is still in out_ is not sent.
  errors::Error Run(const Tree& tree, const Value& data) {
    try {
      tree_ = &tree;
      // Slot 0 of a frame holds the dot the template started with, so frame_size has to be at
      // least 1.
      vars_.assign(static_cast<size_t>(tree.frame_size), Slot{});
      // Nil data is no value at all in Go: {{.x}} on it prints nothing.
      const Value root = data.kind() == Kind::kNil ? Value::Missing() : data;
      vars_[0].value = root;
      dot_iface_ = false;
      Walk(root, *tree.root);
      if (!out_.empty()) {
        if (errors::Error err = writer_.Write(out_)) return err;
      }
    } catch (ExecFailure& f) {
      // Only ExecFailure ends here; another exception, such as std::bad_alloc, goes on to the
      // caller of ExecuteTree.
      return std::move(f.error);
    }
    return {};
  }

 private:
  // ---- errors ----

  [[noreturn]] void Fail(std::string_view message) {
    std::string text = "template: ";
    // at_ stays null until a node sets it, and until then the template's name is all there is to
    // report.
    if (at_ == nullptr) {
      text += tree_->name;
      text += ": ";
    } else {
      // The position is resolved through tree_, so tree_ must be the tree that owns at_.
      // WalkTemplate swaps it before walking the target, and each statement that evaluates
      // something sets at_ first.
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

  // ---- output ----

  void Send(std::string_view bytes) {
    if (bytes.empty()) return;
    // A write error skips Fail, so the caller gets the writer's own error without a template
    // position added.
    if (errors::Error err = writer_.Write(bytes)) throw ExecFailure{std::move(err)};
  }

  // Called after a text or an action, not after each append, so the output of a single action can
  // take out_ well past kFlushSize before it is sent.
  void MaybeFlush() {
    if (out_.size() >= kFlushSize) {
      Send(out_);
      out_.clear();
    }
  }

  // An action's value as text/template prints it.
  void Print(const Value& v) {
    std::string_view text;
    // Text goes out unformatted. Nil and missing values print alike, and this test has to come
    // before AppendPrint, which formats whatever is left.
    if (TextOf(v, text)) {
      out_ += text;
    } else if (IsAbsent(v)) {
      out_ += "<no value>";
    } else {
      AppendPrint(out_, v);
    }
  }

  // Text that must outlive the expression that made it (printf results and
  // the like), copied into the render's arena. Usually `s` is scratch_.
  std::string_view Keep(std::string_view s) { return arena_.Copy(s); }

  // There is one buffer for the whole rendering. Arguments must be evaluated before it is taken,
  // because evaluating them may use it too, and the result must go through Keep before the next
  // call clears it.
  std::string& Scratch() {
    scratch_.clear();
    return scratch_;
  }

  // Counts one level of nesting for as long as it lives.
  class DepthGuard final {
   public:
    explicit DepthGuard(Executor& e) : e_(e) {
      // Control blocks, parenthesised pipelines and template calls all count towards the same
      // depth. A depth of exactly kMaxTemplateDepth still passes; the next level fails, or an
      // earlier one if stack_ runs out first. A throw here skips the destructor, but it also ends
      // the rendering, so the count is not used again.
      if (++e_.depth_ > kMaxTemplateDepth || e_.stack_.Exceeded()) {
        e_.Fail("exceeded maximum template depth (" + std::to_string(kMaxTemplateDepth) + ")");
      }
    }
    ~DepthGuard() { --e_.depth_; }
    // A copy would lower depth_ a second time when destroyed.
    DepthGuard(const DepthGuard&) = delete;
    DepthGuard& operator=(const DepthGuard&) = delete;

   private:
    Executor& e_;
  };

  // ---- walking ----

  Flow Walk(const Value& dot, const Node& node) {
    switch (node.type) {
      case NodeType::kText: {
        const std::string& text = static_cast<const TextNode&>(node).text;
        if (text.size() >= kFlushSize) {
          // A large text goes out as it is, without a copy.
          Send(out_);
          // What was gathered so far goes out ahead of the large text to keep the order, and is
          // cleared at once so that the next flush does not repeat it.
          out_.clear();
          Send(text);
          return Flow::kNormal;
        }
        out_ += text;
        MaybeFlush();
        return Flow::kNormal;
      }
      case NodeType::kAction:
        WalkAction(dot, static_cast<const ActionNode&>(node));
        MaybeFlush();
        return Flow::kNormal;
      case NodeType::kList:
        for (const auto& n : static_cast<const ListNode&>(node).nodes) {
          Flow f = Walk(dot, *n);
          if (f != Flow::kNormal) return f;
        }
        return Flow::kNormal;
      case NodeType::kIf:
      case NodeType::kWith:
        return WalkIfOrWith(dot, static_cast<const BranchNode&>(node));
      case NodeType::kRange:
        return WalkRange(dot, static_cast<const BranchNode&>(node));
      case NodeType::kTemplate:
        WalkTemplate(dot, static_cast<const TemplateNode&>(node));
        return Flow::kNormal;
      case NodeType::kBreak:
        return Flow::kBreak;
      case NodeType::kContinue:
        return Flow::kContinue;
      case NodeType::kComment:
        return Flow::kNormal;
      default:
        at_ = &node;
        Fail("unknown node: " + node.String());
    }
  }

  void WalkAction(const Value& dot, const ActionNode& action) {
    at_ = &action;
    const PipeNode& pipe = *action.pipe;
    const size_t n = pipe.cmds.size();
    // The short cut applies only without declarations, because a variable needs the escaped result
    // as a Value. That case goes through EvalPipeline, where EvalCommand runs the escaper into the
    // scratch buffer.
    if (pipe.decl.empty() && n > 0 && pipe.cmds[n - 1]->escaper != nullptr) {
      // EvalPipeline, bypassed here, would set this too; without it errors would name the action
      // instead of its pipeline.
      at_ = &pipe;
      // The final escaper writes straight into the output.
      Value v = EvalCommands(dot, pipe, n - 1);
      // The escaper gets the value as the commands left it: a nil is not turned into a missing
      // value as EvalPipeline would do. When the escaper is the only command, EvalCommands ran
      // nothing and returned a missing value.
      pipe.cmds[n - 1]->escaper(out_, v);
      return;
    }
    Value v = EvalPipeline(dot, pipe);
    // An action that sets variables prints nothing.
    if (pipe.decl.empty()) Print(v);
  }

  Flow WalkIfOrWith(const Value& dot, const BranchNode& node) {
    at_ = &node;
    DepthGuard guard(*this);
    Value v = EvalPipeline(dot, *node.pipe);
    if (IsTrue(v)) {
      if (node.type != NodeType::kWith) return Walk(dot, *node.list);
      // The new dot is a pipeline's result, for which no interface {} mark is kept, so the flag is
      // off inside the body. Restoring it by plain assignment is enough, since a throw ends the
      // rendering.
      const bool saved_iface = dot_iface_;
      dot_iface_ = false;
      Flow f = Walk(v, *node.list);
      dot_iface_ = saved_iface;
      return f;
    }
    // The else branch keeps the outer dot, for `with` as well as for `if`.
    if (node.else_list) return Walk(dot, *node.else_list);
    return Flow::kNormal;
  }

  Flow WalkRange(const Value& dot, const BranchNode& node) {
    at_ = &node;
    DepthGuard guard(*this);
    const PipeNode& pipe = *node.pipe;
    Value v = EvalPipeline(dot, pipe);
    // Elements of a map[string]interface{} or []interface{} have the static
    // type interface {}, which error texts name.
    const bool elem_iface =
        v.kind() == Kind::kMap || (v.kind() == Kind::kList && v.ListElemType() == kInterfaceType);
    const bool saved_iface = dot_iface_;
    auto one = [&](const Value& index, const Value& elem) -> bool {
      if (!pipe.decl.empty()) {
        // A single variable receives the element, not the index; with two, the first receives the
        // index or map key.
        if (pipe.decl.size() == 1) {
          SetVar(*pipe.decl[0], elem, elem_iface);
        } else {
          SetVar(*pipe.decl[0], index);
          SetVar(*pipe.decl[1], elem, elem_iface);
        }
      }
      dot_iface_ = elem_iface;
      Flow f = Walk(elem, *node.list);
      // Whatever follows the range sees the outer dot again, so its flag has to come back with it.
      dot_iface_ = saved_iface;
      // A continue has already cut the body short in Walk, so here it counts like a normal end and
      // the loop goes on.
      return f != Flow::kBreak;
    };
    switch (v.kind()) {
      case Kind::kList: {
        size_t size = v.ListSize();
        // Leaving the switch leads to the else branch. Once one round has run, the return after
        // the loop skips that branch, even if the body stopped the loop with a break.
        if (size == 0) break;
        for (size_t i = 0; i < size; ++i) {
          if (!one(Value::Int(static_cast<int64_t>(i), TypeTag::kInt), v.ListAt(i))) break;
        }
        return Flow::kNormal;
      }
      case Kind::kMap: {
        const Map& m = v.AsMap();
        if (m.size() == 0) break;
        for (size_t i = 0; i < m.size(); ++i) {
          if (!one(Value::String(m.KeyAt(i)), m.ValueAt(i))) break;
        }
        return Flow::kNormal;
      }
      // Ranging over nothing is no error: it acts like an empty collection and runs the else
      // branch.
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
  }

  void WalkTemplate(const Value& dot, const TemplateNode& node) {
    at_ = &node;
    // An undefined template fails only when the call is reached, so a call in a branch that is not
    // taken does no harm.
    if (node.target == nullptr) {
      std::string text = "template ";
      AppendQuote(text, node.name);
      Fail(text + " not defined");
    }
    DepthGuard guard(*this);
    // Evaluated before base_ moves, since its variables belong to the caller's frame. Without a
    // pipeline the new dot is nil, not missing as Run makes of nil data, so a field of it fails
    // with a nil pointer error instead of printing "<no value>".
    Value new_dot = node.pipe ? EvalPipeline(dot, *node.pipe) : Value::Nil();
    const Tree* saved_tree = tree_;
    const size_t saved_base = base_;
    const size_t top = vars_.size();
    base_ = top;
    // Frames are stacked in vars_. A caller with base_ 0 and three slots calling a template with
    // two gives base_ 3 and a size of 5. The resize may move the vector, so no reference to a Slot
    // may be held across a template call.
    vars_.resize(top + static_cast<size_t>(node.target->frame_size));
    vars_[base_].value = new_dot;
    tree_ = node.target;
    const bool saved_iface = dot_iface_;
    dot_iface_ = false;
    Walk(new_dot, *node.target->root);
    dot_iface_ = saved_iface;
    tree_ = saved_tree;
    base_ = saved_base;
    // Drops the called template's variables; the caller's slots below `top` were not touched.
    vars_.resize(top);
  }

  // ---- pipelines and commands ----

  void SetVar(const VariableNode& var, const Value& v, bool iface = false) {
    if (var.slot < 0) Fail("undefined variable: " + var.idents[0]);
    // Slots are numbered within a frame and base_ selects the frame, so one node reaches the right
    // variable at each level of a recursive template.
    vars_[base_ + static_cast<size_t>(var.slot)] = Slot{v, iface};
  }

  // Runs the first `count` commands of `pipe`.
  Value EvalCommands(const Value& dot, const PipeNode& pipe, size_t count) {
    // Happens when an action consists of just an escaper, which then receives a missing value.
    if (count == 0) return Value::Missing();
    Value v = EvalCommand(dot, *pipe.cmds[0], NoFinal());
    // Later commands get the previous result even when it is missing.
    for (size_t i = 1; i < count; ++i) v = EvalCommand(dot, *pipe.cmds[i], v);
    return v;
  }

  Value EvalPipeline(const Value& dot, const PipeNode& pipe) {
    at_ = &pipe;
    Value v = EvalCommands(dot, pipe, pipe.cmds.size());
    // Go unwraps a pipeline's interface result: a nil becomes no value, so
    // fields of it give no value rather than a nil pointer error.
    if (v.kind() == Kind::kNil) v = Value::Missing();
    // Each declared variable gets the whole result. For a range this is only a start: WalkRange
    // overwrites them for each element, and they keep the collection itself if there is none.
    for (const auto& var : pipe.decl) SetVar(*var, v);
    return v;
  }

  void NotAFunction(const CommandNode& cmd, const Value& final) {
    // args[0] is the head of the command, so a size above 1 means written arguments. A piped value
    // counts as an argument as well.
    if (cmd.args.size() > 1 || HasFinal(final)) {
      Fail("can't give argument to non-function " + cmd.args[0]->String());
    }
  }

  Value EvalCommand(const Value& dot, const CommandNode& cmd, const Value& final) {
    // An escaper works on the piped value alone; the command's args are not looked at.
    if (cmd.escaper != nullptr) {
      std::string& text = Scratch();
      cmd.escaper(text, final);
      return Value::String(Keep(text));
    }
    const Node& first = *cmd.args[0];
    switch (first.type) {
      case NodeType::kField: {
        const auto& f = static_cast<const FieldNode&>(first);
        at_ = &f;
        return EvalFieldChain(dot, dot, dot_iface_, f, f.idents, 0, f.caches.data(), &cmd, final);
      }
      case NodeType::kChain: {
        const auto& c = static_cast<const ChainNode&>(first);
        at_ = &c;
        if (c.node->type == NodeType::kNil) Fail("indirection through explicit nil in " + c.String());
        // The part in front of the fields is evaluated like an argument, and its static type is
        // not tracked, hence the `false` passed on below.
        Value receiver = EvalArg(dot, *c.node);
        return EvalFieldChain(dot, receiver, false, c, c.fields, 0, c.caches.data(), &cmd, final);
      }
      case NodeType::kIdentifier:
        return EvalFunction(dot, static_cast<const IdentifierNode&>(first), cmd, final);
      case NodeType::kPipe: {
        NotAFunction(cmd, final);
        DepthGuard guard(*this);
        return EvalPipeline(dot, static_cast<const PipeNode&>(first));
      }
      case NodeType::kVariable: {
        const auto& v = static_cast<const VariableNode&>(first);
        at_ = &v;
        const Slot& slot = vars_[base_ + static_cast<size_t>(v.slot)];
        if (v.idents.size() == 1) {
          NotAFunction(cmd, final);
          return slot.value;
        }
        // idents[0] is the variable's own name, so the fields start at 1 and the cache pointer
        // skips one entry to match. For $u.Name.First, Name is idents[1] and uses the node's cache
        // entry 1.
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

  Value NumberValue(const NumberNode& n) {
    // The overflow is reported when the literal is evaluated, so one in a branch that never runs
    // causes no error.
    if (n.overflows_int) Fail(n.text + " overflows int");
    return n.value;
  }

  // An argument's value (an operand that is not the command's head).
  Value EvalArg(const Value& dot, const Node& n) {
    // Left in place after the evaluation, so an error found later in the command names the last
    // argument unless the caller sets at_ again.
    at_ = &n;
    switch (n.type) {
      case NodeType::kDot:
        return dot;
      case NodeType::kNil:
        // A written nil stays kNil here; len and printf's format check give it an error text of
        // its own.
        return Value::Nil();
      case NodeType::kField: {
        const auto& f = static_cast<const FieldNode&>(n);
        // The null command and NoFinal() mean that a field used as an argument is given no
        // arguments itself.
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
      case NodeType::kPipe: {
        DepthGuard guard(*this);
        return EvalPipeline(dot, static_cast<const PipeNode&>(n));
      }
      case NodeType::kIdentifier: {
        const auto& id = static_cast<const IdentifierNode&>(n);
        // `bare` has no args at all, so `args.size() - 1` would wrap around. Passing has_cmd as
        // false keeps EvalBuiltin from reading them and makes errors point at the identifier.
        CommandNode bare(n.pos);
        return EvalBuiltin(dot, id, bare, NoFinal(), /*has_cmd=*/false);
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
  Value EvalFieldChain(const Value& dot, Value receiver, bool iface, const Node& node,
                       const std::vector<std::string>& idents, size_t from,
                       const FieldCache* caches, const CommandNode* cmd, const Value& final) {
    // `from` must be below the number of idents, because the last one is read without a check.
    const size_t n = idents.size();
    for (size_t i = from; i + 1 < n; ++i) {
      const bool from_map = receiver.kind() == Kind::kMap;
      receiver = EvalField(dot, idents[i], caches[i - from], node, nullptr, NoFinal(),
                           receiver, iface);
      // A value read from a map has the static type interface {}, one read from a record does not.
      // In .A.k.x, where A is a record field holding a map and its entry k is a number, the step
      // through k sets the flag, so the failure at x names interface {} and not the number's type.
      iface = from_map;
    }
    return EvalField(dot, idents[n - 1], caches[n - 1 - from], node, cmd, final, receiver, iface);
  }

  Value EvalField(const Value& dot, const std::string& name, const FieldCache& cache,
                  const Node& node, const CommandNode* cmd, const Value& final,
                  const Value& receiver, bool iface) {
    const bool has_args = (cmd != nullptr && cmd->args.size() > 1) || HasFinal(final);
    switch (receiver.kind()) {
      case Kind::kMissing:
        // Nothing further is looked up on a missing value, so a chain through an absent key ends
        // as missing without an error. Arguments given to the field are neither checked nor
        // evaluated.
        return receiver;
      case Kind::kNil:
        Fail("nil pointer evaluating interface {}." + name);
      case Kind::kRecord: {
        const RecordType& type = receiver.AsRecordType();
        // The cache belongs to the node and is keyed by record type, so a range over records of
        // one type searches by name only the first time. A failed search is not stored.
        int index = cache.Get(type.id());
        if (index < 0) {
          index = type.Find(name);
          if (index >= 0) cache.Put(type.id(), index);
        }
        if (index < 0) break;
        if (has_args) Fail(name + " has arguments but cannot be invoked as function");
        return receiver.RecordField(static_cast<size_t>(index));
      }
      case Kind::kMap: {
        if (has_args) Fail(name + " is not a method but has arguments");
        const Value* v = receiver.AsMap().Find(name);
        // An absent key is no error but a missing value, which prints as "<no value>".
        return v != nullptr ? *v : Value::Missing();
      }
      case Kind::kTime:
        if (Value v; TimeMethod(dot, receiver.AsTime(), name, node, cmd, final, v)) return v;
        break;
      default:
        break;
    }
    Fail("can't evaluate field " + name + " in type " +
         (iface ? std::string(kInterfaceType) : TypeName(receiver)));
  }

  // The methods of time.Time; false when `name` is not one.
  bool TimeMethod(const Value& dot, const date::Time& t, const std::string& name, const Node& node,
                  const CommandNode* cmd, const Value& final, Value& result) {
    static constexpr std::string_view kMethods[] = {"Format", "Year", "Month", "Day",
                                                    "Hour", "Minute", "Second", "Unix"};
    // The index into kMethods picks the method from here on: 0 is Format, 7 is Unix, and the rest
    // match the cases of the switch below. Reordering the table means changing these numbers too.
    size_t m = 0;
    while (m < std::size(kMethods) && kMethods[m] != name) ++m;
    if (m == std::size(kMethods)) return false;
    const size_t want = m == 0 ? 1 : 0;
    size_t got = (cmd != nullptr ? cmd->args.size() - 1 : 0) + (HasFinal(final) ? 1 : 0);
    if (got != want) {
      Fail("wrong number of args for " + name + ": want " + std::to_string(want) + " got " +
           std::to_string(got));
    }
    if (m == 0) {
      // The count check leaves exactly one source for the layout, either the written argument or
      // the piped value.
      Value layout = cmd != nullptr && cmd->args.size() > 1 ? EvalArg(dot, *cmd->args[1]) : final;
      if (layout.kind() != Kind::kString) {
        if (cmd != nullptr && cmd->args.size() > 1) {
          at_ = cmd->args[1].get();
          std::string text = "expected string; found ";
          AppendPrint(text, layout);
          Fail(text);
        }
        Fail("wrong type for value; expected string; got " + TypeName(layout));
      }
      std::string& text = Scratch();
      date::AppendFormat(text, t, layout.AsString());
      result = Value::String(Keep(text));
      // Evaluating the layout moved at_ to the argument; a later error on this command should name
      // the method's own node again.
      at_ = &node;
      return true;
    }
    if (m == 7) {
      // Integer division rounds towards zero, so times before the epoch are rounded down by hand.
      // One nanosecond before it gives -((1 + kSecond - 1) / kSecond) = -1, where plain division
      // would give 0; exactly one second before it also gives -1.
      result = Value::Int(t.unix_nanos >= 0 ? t.unix_nanos / date::kSecond
                                            : -((-t.unix_nanos + date::kSecond - 1) / date::kSecond),
                          TypeTag::kInt64);
      return true;
    }
    date::Civil c = date::ToCivil(t);
    switch (m) {
      case 1: result = Value::Int(c.year, TypeTag::kInt); break;
      case 2: result = Value::Int(c.month, TypeTag::kMonth); break;
      case 3: result = Value::Int(c.day, TypeTag::kInt); break;
      case 4: result = Value::Int(c.hour, TypeTag::kInt); break;
      case 5: result = Value::Int(c.minute, TypeTag::kInt); break;
      default: result = Value::Int(c.second, TypeTag::kInt); break;
    }
    return true;
  }

  // ---- functions ----

  Value EvalFunction(const Value& dot, const IdentifierNode& id, const CommandNode& cmd,
                     const Value& final) {
    at_ = &id;
    return EvalBuiltin(dot, id, cmd, final, true);
  }

  // printf's written format argument must be text; Go's texts differ for
  // constants, nil and evaluated values.
  void CheckFormatArg(const Node& arg, const Value& v) {
    // Only kString passes; text of kind kHtml goes on to the wrong type message.
    if (v.kind() == Kind::kString) return;
    // A parenthesised pipeline reports where its evaluation ended.
    if (arg.type != NodeType::kPipe) at_ = &arg;
    switch (arg.type) {
      case NodeType::kNumber:
      case NodeType::kBool:
        Fail("expected string; found " + arg.String());
      case NodeType::kNil:
        Fail("cannot assign nil to string");
      default:
        break;
    }
    if (v.kind() == Kind::kMissing) Fail("invalid value; expected string");
    Fail("wrong type for value; expected string; got " +
         (v.kind() == Kind::kNil ? std::string(kInterfaceType) : TypeName(v)));
  }

  [[noreturn]] void FailCall(const Node& cmd_or_id, std::string_view name, std::string_view message) {
    // By now at_ usually points at the last argument evaluated; this moves it back to the call, so
    // the error names the whole command.
    at_ = &cmd_or_id;
    Fail("error calling " + std::string(name) + ": " + std::string(message));
  }

  Value EvalBuiltin(const Value& dot, const IdentifierNode& id, const CommandNode& cmd,
                    const Value& final, bool has_cmd) {
    const Node& where = has_cmd ? static_cast<const Node&>(cmd) : static_cast<const Node&>(id);
    const size_t nargs = (has_cmd ? cmd.args.size() - 1 : 0) + (HasFinal(final) ? 1 : 0);
    // Returns quietly or fails. It is called before the arguments are evaluated, so a wrong count
    // is reported ahead of any error inside them: `len 1 2` gives "want 1 got 2".
    auto arity = [&](size_t want, bool at_least) {
      if (at_least ? nargs >= want : nargs == want) return;
      at_ = &id;
      Fail("wrong number of args for " + id.name + ": want " + (at_least ? "at least " : "") +
           std::to_string(want) + " got " + std::to_string(nargs));
    };
    // The arguments, the final value last, on the shared argument stack.
    struct ArgScope {
      Executor& e;
      // Where this call's arguments begin. Calls nested in them push above this mark and cut the
      // stack back to their own, and the destructor does the same here, on a throw as well.
      size_t mark;
      ~ArgScope() { e.args_.resize(mark); }
    } scope{*this, args_.size()};
    auto eval_args = [&]() {
      const size_t written = has_cmd ? cmd.args.size() - 1 : 0;
      for (size_t i = 0; i < written; ++i) {
        Value v = EvalArg(dot, *cmd.args[i + 1]);
        // Go checks each argument as it is evaluated.
        if (i == 0 && id.builtin == Builtin::kPrintf) CheckFormatArg(*cmd.args[1], v);
        args_.push_back(v);
      }
      // Go leaves the error context on the last argument evaluated: a
      // field chain on the result reports there.
      if (HasFinal(final)) args_.push_back(final);
      // The pointer is taken after the last push because evaluating arguments can reallocate
      // args_. It stays good only as long as nothing more is evaluated, so eval_args is called
      // once per builtin.
      return std::pair<Value*, size_t>(args_.data() + scope.mark, args_.size() - scope.mark);
    };

    switch (id.builtin) {
      case Builtin::kAnd:
      case Builtin::kOr: {
        arity(1, true);
        const bool is_or = id.builtin == Builtin::kOr;
        Value v;
        size_t written = has_cmd ? cmd.args.size() - 1 : 0;
        for (size_t i = 0; i < written; ++i) {
          // Arguments are evaluated one at a time, without eval_args, so that those after the
          // deciding one never run. For `or 0 "a" .x`, 0 is false, "a" is true and is returned,
          // and .x is not evaluated.
          v = EvalArg(dot, *cmd.args[i + 1]);
          if (IsTrue(v) == is_or) return v;
        }
        // The piped value is the last operand. When the written ones decided nothing, it is the
        // result whether true or not.
        if (HasFinal(final)) v = final;
        return v;
      }
      case Builtin::kNot: {
        arity(1, false);
        auto [a, n] = eval_args();
        return Value::Bool(!IsTrue(a[0]));
      }
      case Builtin::kLen: {
        arity(1, false);
        auto [a, n] = eval_args();
        const Value& v = a[0];
        switch (v.kind()) {
          case Kind::kString:
          case Kind::kHtml:
            // Counts bytes, not characters: a single character encoded in two bytes has length 2.
            return Value::Int(static_cast<int64_t>(v.AsString().size()), TypeTag::kInt);
          case Kind::kList:
            return Value::Int(static_cast<int64_t>(v.ListSize()), TypeTag::kInt);
          case Kind::kMap:
            return Value::Int(static_cast<int64_t>(v.AsMap().size()), TypeTag::kInt);
          case Kind::kNil:
            // A nil inside data, not the nil keyword: Go has a typed value there.
            if (!(has_cmd && cmd.args.size() > 1 && cmd.args[1]->type == NodeType::kNil)) {
              FailCall(where, "len", "len of nil pointer");
            }
            [[fallthrough]];
          case Kind::kMissing:
            FailCall(where, "len", "reflect: call of reflect.Value.Type on zero Value");
          default:
            FailCall(where, "len", "len of type " + TypeName(v));
        }
      }
      case Builtin::kIndex: {
        arity(1, true);
        auto [a, n] = eval_args();
        Value item = a[0];
        // Tested here as well as in Index, so that a call without any keys also fails on an absent
        // item. Without keys, any other item is returned as it is.
        if (IsAbsent(item)) FailCall(where, "index", "index of untyped nil");
        // Each key applies to the previous result: `index .m "a" 2` looks up "a" and then takes
        // element 2 of what it found.
        for (size_t i = 1; i < n; ++i) item = Index(where, item, a[i]);
        return item;
      }
      case Builtin::kSlice: {
        arity(1, true);
        auto [a, n] = eval_args();
        return Slice(where, a, n);
      }
      case Builtin::kPrint:
      case Builtin::kPrintln:
      case Builtin::kPrintf: {
        if (id.builtin == Builtin::kPrintf) arity(1, true);
        auto [a, n] = eval_args();
        if (id.builtin == Builtin::kPrintf && a[0].kind() != Kind::kString) {
          // The format is the final value (a written one was checked).
          if (IsAbsent(a[0])) Fail("invalid value; expected string");
          Fail("wrong type for value; expected string; got " + TypeName(a[0]));
        }
        std::string& text = Scratch();
        if (id.builtin == Builtin::kPrint) {
          AppendSprint(text, a, n);
        } else if (id.builtin == Builtin::kPrintln) {
          AppendSprintln(text, a, n);
        } else {
          for (size_t i = 1; i < n; ++i) {
            // Replaces the entry on the argument stack only; the variable or data it came from is
            // unchanged.
            if (a[i].kind() == Kind::kMissing) a[i] = Value::Nil();
          }
          AppendSprintf(text, a[0].AsString(), a + 1, n - 1);
        }
        return Value::String(Keep(text));
      }
      case Builtin::kEq:
      case Builtin::kNe: {
        if (id.builtin == Builtin::kEq) {
          arity(1, true);
        } else {
          arity(2, false);
        }
        auto [a, n] = eval_args();
        // Only eq can arrive here with a single argument, as ne has already demanded two.
        if (n < 2) FailCall(where, id.name, "missing argument for comparison");
        bool eq = false;
        // The first argument is compared with the others until one matches. `eq 3 1 3 "x"` stops
        // at the second 3, so the text, which would be an error next to a number, is never
        // compared.
        for (size_t i = 1; i < n && !eq; ++i) {
          std::string_view err;
          eq = Equal(a[0], a[i], err);
          if (err == kNonComparable) {
            std::string text(kNonComparable);
            text += ' ';
            AppendSprintf(text, "%s", &a[i], 1);
            text += ": " + TypeName(a[i]);
            FailCall(where, id.name, text);
          }
          if (err == kNonComparableTypes) {
            std::string text(kNonComparableTypes);
            text += ' ';
            AppendSprintf(text, "%s", &a[0], 1);
            text += ": " + TypeName(a[0]) + ", " + TypeName(a[i]) + ": ";
            AppendSprintf(text, "%v", &a[i], 1);
            FailCall(where, id.name, text);
          }
          if (!err.empty()) FailCall(where, id.name, err);
        }
        return Value::Bool(id.builtin == Builtin::kEq ? eq : !eq);
      }
      case Builtin::kLt:
      case Builtin::kLe:
      case Builtin::kGt:
      case Builtin::kGe: {
        arity(2, false);
        auto [a, n] = eval_args();
        std::string_view err;
        bool lt = Less(a[0], a[1], err);
        if (!err.empty()) FailCall(where, id.name, err);
        bool eq = false;
        if (id.builtin == Builtin::kLe || id.builtin == Builtin::kGt) {
          eq = Equal(a[0], a[1], err);
          if (!err.empty()) FailCall(where, id.name, err);
        }
        switch (id.builtin) {
          case Builtin::kLt: return Value::Bool(lt);
          case Builtin::kLe: return Value::Bool(lt || eq);
          // gt and ge are the negations of le and lt. With NaN both lt and eq are false, so gt and
          // ge give true.
          case Builtin::kGt: return Value::Bool(!(lt || eq));
          default: return Value::Bool(!lt);
        }
      }
      case Builtin::kHtml:
      case Builtin::kJs:
      case Builtin::kUrlquery: {
        auto [a, n] = eval_args();
        std::string plain;
        std::string_view text;
        // A lone plain string is escaped as it stands. Anything else, html text included, is first
        // formatted into `plain`, with absent values spelled out.
        if (!(n == 1 && a[0].kind() == Kind::kString && TextOf(a[0], text))) {
          for (size_t i = 0; i < n; ++i) {
            if (IsAbsent(a[i])) a[i] = Value::String("<no value>");
          }
          AppendSprint(plain, a, n);
          text = plain;
        }
        std::string& escaped = Scratch();
        if (id.builtin == Builtin::kHtml) {
          AppendHtmlEscaped(escaped, text);
        } else if (id.builtin == Builtin::kJs) {
          AppendJsEscaped(escaped, text);
        } else {
          AppendQueryEscaped(escaped, text);
        }
        return Value::String(Keep(escaped));
      }
      case Builtin::kCall: {
        // The arguments are still evaluated, so an error in one of them is reported first;
        // otherwise the call ends in this failure.
        arity(1, true);
        auto [a, n] = eval_args();
        FailCall(where, "call", "non-function of type " + TypeName(a[0]));
      }
    }
    Fail("unknown function " + id.name);
  }

  Value Index(const Node& where, const Value& item, const Value& key) {
    switch (item.kind()) {
      case Kind::kList:
      case Kind::kString:
      case Kind::kHtml: {
        if (key.kind() != Kind::kInt) {
          if (IsAbsent(key)) FailCall(where, "index", "cannot index slice/array with nil");
          FailCall(where, "index", "cannot index slice/array with type " + TypeName(key));
        }
        int64_t i = key.AsInt();
        size_t size = item.kind() == Kind::kList ? item.ListSize() : item.AsString().size();
        // Unlike in Slice, an index equal to the size is out of range: a list of three takes 0 to
        // 2.
        if (i < 0 || static_cast<uint64_t>(i) >= size) {
          FailCall(where, "index", "index out of range: " + std::to_string(i));
        }
        if (item.kind() == Kind::kList) return item.ListAt(static_cast<size_t>(i));
        // Indexing text gives the byte as a number, so `index "abc" 1` is 98. Going through
        // unsigned char keeps bytes from 0x80 up from turning negative.
        return Value::Int(static_cast<unsigned char>(item.AsString()[static_cast<size_t>(i)]), TypeTag::kUint8);
      }
      case Kind::kMap: {
        if (key.kind() != Kind::kString) {
          if (IsAbsent(key)) FailCall(where, "index", "value is nil; should be of type string");
          FailCall(where, "index", "value has type " + TypeName(key) + "; should be string");
        }
        const Value* v = item.AsMap().Find(key.AsString());
        // An absent key gives a missing value, so it is only a further key that fails, with "index
        // of untyped nil".
        return v != nullptr ? *v : Value::Missing();
      }
      case Kind::kNil:
      case Kind::kMissing:
        FailCall(where, "index", "index of untyped nil");
      default:
        FailCall(where, "index", "can't index item of type " + TypeName(item));
    }
  }

  Value Slice(const Node& where, const Value* a, size_t n) {
    const Value& item = a[0];
    size_t cap = 0;
    switch (item.kind()) {
      case Kind::kString:
      case Kind::kHtml:
        // n counts the item itself, so n > 3 means three indexes were given.
        if (n > 3) FailCall(where, "slice", "cannot 3-index slice a string");
        cap = item.AsString().size();
        break;
      case Kind::kList:
        cap = item.ListSize();
        break;
      case Kind::kNil:
      case Kind::kMissing:
        FailCall(where, "slice", "slice of untyped nil");
      default:
        FailCall(where, "slice", "can't slice item of type " + TypeName(item));
    }
    if (n > 4) FailCall(where, "slice", "too many slice indexes: " + std::to_string(n - 1));
    // Start, end and upper limit, with the defaults for indexes left out. `slice "hello" 1 3`
    // gives {1, 3, 5} and the text "el"; with just a 2 it is {2, 5, 5} and "llo".
    size_t idx[3] = {0, cap, cap};
    for (size_t i = 1; i < n; ++i) {
      if (a[i].kind() != Kind::kInt) {
        if (a[i].kind() == Kind::kMissing) FailCall(where, "slice", "cannot index slice/array with nil");
        // A nil from data has the static type of map values and list elements.
        if (a[i].kind() == Kind::kNil) {
          FailCall(where, "slice", "cannot index slice/array with type " + std::string(kInterfaceType));
        }
        FailCall(where, "slice", "cannot index slice/array with type " + TypeName(a[i]));
      }
      int64_t v = a[i].AsInt();
      // An index equal to `cap` is allowed and gives an empty slice at the end.
      if (v < 0 || static_cast<uint64_t>(v) > cap) {
        FailCall(where, "slice", "index out of range: " + std::to_string(v));
      }
      idx[i - 1] = static_cast<size_t>(v);
    }
    if (idx[0] > idx[1]) {
      FailCall(where, "slice", "invalid slice index: " + std::to_string(idx[0]) + " > " + std::to_string(idx[1]));
    }
    // The third index is only checked. The result holds the elements from idx[0] up to idx[1] and
    // nothing records the limit.
    if (n == 4 && idx[1] > idx[2]) {
      FailCall(where, "slice", "invalid slice index: " + std::to_string(idx[1]) + " > " + std::to_string(idx[2]));
    }
    if (item.kind() != Kind::kList) {
      std::string_view s = item.AsString().substr(idx[0], idx[1] - idx[0]);
      // The cut is by bytes and can fall inside a multi-byte character. Html text keeps its kind,
      // so slicing does not turn it into a plain string.
      return item.kind() == Kind::kHtml ? Value::Html(s) : Value::String(s);
    }
    // A deque does not move its elements when it grows at the end, so lists from earlier slices
    // keep their addresses. Nothing is removed from lists_ during a rendering.
    lists_.emplace_back();
    std::vector<Value>& part = lists_.back();
    for (size_t i = idx[0]; i < idx[1]; ++i) part.push_back(item.ListAt(i));
    return Value::List(part);
  }

  static bool Equal(const Value& a, const Value& b, std::string_view& err) {
    BasicKind ka = BasicKindOf(a), kb = BasicKindOf(b);
    if (ka != kb) {
      // An absent value next to a number, text or bool is simply unequal. Two present values of
      // different classes, such as 1 and "1", are an error.
      if (!IsAbsent(a) && !IsAbsent(b)) err = kBadComparison;
      return false;
    }
    switch (ka) {
      case BasicKind::kBool: return a.AsBool() == b.AsBool();
      case BasicKind::kInt: return a.AsInt() == b.AsInt();
      case BasicKind::kFloat: return a.AsFloat() == b.AsFloat();
      case BasicKind::kString: return a.AsString() == b.AsString();
      case BasicKind::kInvalid: break;
    }
    // Both values are outside the basic classes here. Nil and missing equal each other, and
    // neither equals a list, map, record or time.
    if (IsAbsent(a) || IsAbsent(b)) return IsAbsent(a) && IsAbsent(b);
    // Records and times are Go structs: comparable, unequal across types.
    const bool a_struct = a.kind() == Kind::kRecord || a.kind() == Kind::kTime;
    const bool b_struct = b.kind() == Kind::kRecord || b.kind() == Kind::kTime;
    if (a_struct && b_struct && a.kind() != b.kind()) return false;
    if (a.kind() != b.kind()) {
      err = kNonComparableTypes;
      return false;
    }
    switch (a.kind()) {
      case Kind::kTime:
        return a.AsTime() == b.AsTime();
      case Kind::kRecord:
        // Record types are compared by address, so records of two types are unequal even if their
        // fields look alike.
        return &a.AsRecordType() == &b.AsRecordType() && a.RecordData() == b.RecordData();
      default:
        err = kNonComparable;
        return false;
    }
  }

  static bool Less(const Value& a, const Value& b, std::string_view& err) {
    BasicKind ka = BasicKindOf(a), kb = BasicKindOf(b);
    // Absent values get no allowance as they do in Equal: ordering nil or a missing value is an
    // error.
    if (ka == BasicKind::kInvalid || kb == BasicKind::kInvalid) {
      err = kBadComparisonType;
      return false;
    }
    if (ka != kb) {
      err = kBadComparison;
      return false;
    }
    switch (ka) {
      case BasicKind::kInt: return a.AsInt() < b.AsInt();
      case BasicKind::kFloat: return a.AsFloat() < b.AsFloat();
      // Text is ordered by its bytes, so "10" comes before "9".
      case BasicKind::kString: return a.AsString() < b.AsString();
      default:
        // Only bools reach this, as they can be equal but have no order.
        err = kBadComparisonType;
        return false;
    }
  }

  // A variable, and whether its static type is interface {} (a range
  // element of an interface list or map).
  struct Slot {
    Value value;
    bool iface = false;
  };

  Writer& writer_;
  std::string out_;
  // The frames of all templates being walked, the innermost last; base_ is where the current one
  // starts.
  std::vector<Slot> vars_;
  std::vector<Value> args_;
  TextArena arena_;
  std::string scratch_;
  std::deque<std::vector<Value>> lists_;
  size_t base_ = 0;
  int depth_ = 0;
  StackBudget stack_;
  const Tree* tree_ = nullptr;
  // The node that error texts name. It is not put back after an evaluation, so it stays on the
  // last node visited until someone sets it.
  const Node* at_ = nullptr;
  // Whether dot's static type is interface {}.
  bool dot_iface_ = false;
};

}  // namespace

errors::Error ExecuteTree(const Tree& tree, const Value& data, Writer& out) {
  Executor e(out);
  return e.Run(tree, data);
}

}  // namespace tmpl::detail
