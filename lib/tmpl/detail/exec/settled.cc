// Commands of the shapes listing templates repeat on every row (eq and ne
// against texts, len, slice of a text, printf "%.Ns" and simple formats,
// and, or, not, fields, variables, methods of a record's time, the layout of
// its Format parsed), settled once
// per tree before its first rendering and then evaluated without the general
// command's argument handling and dispatch. A settled call evaluates its
// written arguments in the order the general call does and takes the result
// only when their kinds are the plain ones its op knows; any other case (a
// value to fail on included) goes the general way, so every error text has
// one implementation.
#include <cstddef>
#include <memory>
#include <new>
#include <string>
#include <string_view>

#include "date/date.h"
#include "tmpl/detail/exec/exec.h"
#include "tmpl/detail/exec/executor.h"
#include "tmpl/detail/exec/printf.h"

namespace tmpl::detail {

namespace {

// Arguments a settled call keeps on its own stack; more go the general way.
constexpr size_t kMaxSettledArgs = 8;

// Whether evaluating `n` again gives what evaluating it once gave: no
// pipeline inside it assigns a variable. A settled call that falls back
// evaluates its arguments a second time.
bool Repeatable(const Node& n) {
  switch (n.type) {
    case NodeType::kPipe: {
      const auto& pipe = static_cast<const PipeNode&>(n);
      if (!pipe.decl.empty()) return false;
      for (const auto& cmd : pipe.cmds) {
        for (const auto& arg : cmd->args) {
          if (!Repeatable(*arg)) return false;
        }
      }
      return true;
    }
    case NodeType::kChain:
      return Repeatable(*static_cast<const ChainNode&>(n).node);
    default:
      return true;
  }
}

bool IsSignedInt(const Value& v) {
  if (v.kind() != Kind::kInt) return false;
  switch (TagOf(v)) {
    case TypeTag::kNone:
    case TypeTag::kInt:
    case TypeTag::kInt8:
    case TypeTag::kInt16:
    case TypeTag::kInt32:
    case TypeTag::kInt64:
      return true;
    default:
      return false;
  }
}

// %d of `v`, padded to `width` with zeros after the sign or spaces before it.
void AppendDecimal(std::string& out, int64_t v, bool zero, size_t width) {
  const bool neg = v < 0;
  uint64_t u = neg ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
  char digits[20];
  size_t len = 0;
  do {
    digits[len++] = static_cast<char>('0' + u % 10);
    u /= 10;
  } while (u > 0);
  const size_t pad = width > len + neg ? width - len - neg : 0;
  if (!zero) out.append(pad, ' ');
  if (neg) out += '-';
  if (zero) out.append(pad, '0');
  while (len > 0) out += digits[--len];
}

// fmt.Sprintf for formats of text, %%, %s, and %d with a width of one or
// two digits, zero-padded or not. Without `out`, only whether `format` is
// such a format for `n` arguments (at settling); with it, false where an
// argument is not of the plain kind its verb takes (text for %s, a signed
// integer, month or weekday for %d), which the general printf then formats.
bool PlainSprintf(std::string* out, std::string_view format, const Value* args, size_t n) {
  size_t next = 0;
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%') {
      if (out != nullptr) *out += format[i];
      continue;
    }
    if (++i == format.size()) return false;
    if (format[i] == '%') {
      if (out != nullptr) *out += '%';
      continue;
    }
    const bool zero = format[i] == '0';
    if (zero) ++i;
    size_t width = 0;
    for (int digits = 0; i < format.size() && format[i] >= '0' && format[i] <= '9'; ++digits, ++i) {
      if (digits == 2 || (digits == 0 && format[i] == '0')) return false;
      width = width * 10 + static_cast<size_t>(format[i] - '0');
    }
    if (i == format.size() || next == n) return false;
    const char verb = format[i];
    if (verb == 's') {
      if (zero || width > 0) return false;
    } else if (verb != 'd' || (zero && width == 0)) {
      return false;
    }
    if (out != nullptr) {
      const Value& v = args[next];
      if (verb == 's') {
        if (v.kind() != Kind::kString) return false;
        *out += v.AsString();
      } else {
        // A time.Month or time.Weekday is its number under %d: fmt calls
        // String only for the verbs of text.
        if (!IsSignedInt(v) && !IsNamedInt(v)) return false;
        AppendDecimal(*out, v.AsInt(), zero, width);
      }
    }
    ++next;
  }
  return next == n;
}

SettledOp OpOf(const CommandNode& cmd) {
  if (cmd.escaper != nullptr || cmd.args.empty()) return SettledOp::kNone;
  const Node& first = *cmd.args[0];
  if (cmd.args.size() == 1 && first.type == NodeType::kField &&
      static_cast<const FieldNode&>(first).idents.size() == 1) {
    return SettledOp::kField;
  }
  if (cmd.args.size() == 1 && first.type == NodeType::kVariable &&
      static_cast<const VariableNode&>(first).idents.size() == 1) {
    return SettledOp::kVariable;
  }
  if (cmd.args.size() == 1 && first.type == NodeType::kDot) return SettledOp::kDot;
  if (first.type == NodeType::kField && static_cast<const FieldNode&>(first).idents.size() == 2 &&
      (cmd.args.size() == 1 || (cmd.args.size() == 2 && cmd.args[1]->type == NodeType::kString))) {
    return SettledOp::kTimeMethod;
  }
  if (first.type != NodeType::kIdentifier) return SettledOp::kNone;
  const size_t written = cmd.args.size() - 1;
  if (written == 0 || written > kMaxSettledArgs) return SettledOp::kNone;
  for (size_t i = 1; i < cmd.args.size(); ++i) {
    if (!Repeatable(*cmd.args[i])) return SettledOp::kNone;
  }
  switch (static_cast<const IdentifierNode&>(*cmd.args[0]).builtin) {
    case Builtin::kAnd: return SettledOp::kAnd;
    case Builtin::kOr: return SettledOp::kOr;
    case Builtin::kNot: return written == 1 ? SettledOp::kNot : SettledOp::kNone;
    case Builtin::kLen: return written == 1 ? SettledOp::kLen : SettledOp::kNone;
    case Builtin::kEq: {
      if (written < 2) return SettledOp::kNone;
      for (size_t i = 2; i < cmd.args.size(); ++i) {
        if (cmd.args[i]->type != NodeType::kString) return SettledOp::kEq;
      }
      return SettledOp::kEqTexts;
    }
    case Builtin::kNe: return written == 2 ? SettledOp::kNe : SettledOp::kNone;
    case Builtin::kLt: return written == 2 ? SettledOp::kLt : SettledOp::kNone;
    case Builtin::kLe: return written == 2 ? SettledOp::kLe : SettledOp::kNone;
    case Builtin::kGt: return written == 2 ? SettledOp::kGt : SettledOp::kNone;
    case Builtin::kGe: return written == 2 ? SettledOp::kGe : SettledOp::kNone;
    case Builtin::kSlice: return written == 2 || written == 3 ? SettledOp::kSlice : SettledOp::kNone;
    case Builtin::kPrintf: {
      if (cmd.args[1]->type != NodeType::kString) return SettledOp::kNone;
      std::string_view prefix;
      const std::string& format = static_cast<const StringNode&>(*cmd.args[1]).text;
      if (written == 2 && SprintfPrefix(format, Value::String(""), prefix)) return SettledOp::kPrefix;
      return PlainSprintf(nullptr, format, nullptr, written - 1) ? SettledOp::kFormat : SettledOp::kNone;
    }
    default:
      return SettledOp::kNone;
  }
}

void SettlePipe(PipeNode& pipe);

void SettleArg(Node& n) {
  if (n.type == NodeType::kPipe) SettlePipe(static_cast<PipeNode&>(n));
  if (n.type == NodeType::kChain) SettleArg(*static_cast<ChainNode&>(n).node);
}

// Whether a settled call of `op` always gives a value other than nil (and
// and or give one of their arguments, a field or variable may hold nil).
bool NeverNil(SettledOp op) {
  switch (op) {
    case SettledOp::kNot:
    case SettledOp::kLen:
    case SettledOp::kEq:
    case SettledOp::kEqTexts:
    case SettledOp::kNe:
    case SettledOp::kLt:
    case SettledOp::kLe:
    case SettledOp::kGt:
    case SettledOp::kGe:
    case SettledOp::kSlice:
    case SettledOp::kPrefix:
    case SettledOp::kFormat:
      return true;
    default:
      return false;
  }
}

void SettlePipe(PipeNode& pipe) {
  for (auto& cmd : pipe.cmds) {
    cmd->settled = OpOf(*cmd);
    // A time's Format with a written layout parses it here, once; the
    // method is still found at the call, so this is only used by Format.
    if (cmd->settled == SettledOp::kTimeMethod && cmd->args.size() == 2 &&
        static_cast<const FieldNode&>(*cmd->args[0]).idents[1] == "Format") {
      cmd->layout = std::make_unique<const date::Layout>(static_cast<const StringNode&>(*cmd->args[1]).text);
    }
    for (auto& arg : cmd->args) SettleArg(*arg);
  }
  pipe.settled_call = pipe.decl.empty() && pipe.cmds.size() == 1 && NeverNil(pipe.cmds[0]->settled);
}

void SettleNode(Node& n) {
  switch (n.type) {
    case NodeType::kList:
      for (auto& c : static_cast<ListNode&>(n).nodes) SettleNode(*c);
      break;
    case NodeType::kAction:
      SettlePipe(*static_cast<ActionNode&>(n).pipe);
      break;
    case NodeType::kIf:
    case NodeType::kRange:
    case NodeType::kWith: {
      auto& b = static_cast<BranchNode&>(n);
      SettlePipe(*b.pipe);
      SettleNode(*b.list);
      if (b.else_list) SettleNode(*b.else_list);
      break;
    }
    case NodeType::kTemplate:
      if (auto& pipe = static_cast<TemplateNode&>(n).pipe) SettlePipe(*pipe);
      break;
    default:
      break;
  }
}

bool IsText(const Value& v) { return v.kind() == Kind::kString || v.kind() == Kind::kHtml; }

// Most texts compared differ in length or in their first byte, which
// needs no call of memcmp.
bool SameText(std::string_view a, std::string_view b) {
  return a.size() == b.size() && (a.empty() || (a[0] == b[0] && a == b));
}

// Go's eq on two values whose kinds settle it without its general rules:
// false when they are not such a pair.
bool PlainEqual(const Value& a, const Value& b, bool& eq) {
  if (IsText(a) && IsText(b)) {
    eq = SameText(a.AsString(), b.AsString());
    return true;
  }
  if (a.kind() != b.kind()) return false;
  if (a.kind() == Kind::kInt) {
    eq = a.AsInt() == b.AsInt();
    return true;
  }
  if (a.kind() == Kind::kBool) {
    eq = a.AsBool() == b.AsBool();
    return true;
  }
  return false;
}

// lt, le, gt or ge of two integers or two texts.
bool PlainOrder(SettledOp op, const Value& a, const Value& b, bool& result) {
  int c = 0;
  if (a.kind() == Kind::kInt && b.kind() == Kind::kInt) {
    c = a.AsInt() < b.AsInt() ? -1 : a.AsInt() > b.AsInt() ? 1 : 0;
  } else if ((a.kind() == Kind::kString || a.kind() == Kind::kHtml) &&
             (b.kind() == Kind::kString || b.kind() == Kind::kHtml)) {
    c = a.AsString().compare(b.AsString());
  } else {
    return false;
  }
  switch (op) {
    case SettledOp::kLt: result = c < 0; break;
    case SettledOp::kLe: result = c <= 0; break;
    case SettledOp::kGt: result = c > 0; break;
    default: result = c >= 0; break;
  }
  return true;
}

}  // namespace

void SettleTree(Tree& tree) {
  if (tree.settled) return;
  if (tree.root) SettleNode(*tree.root);
  tree.settled = true;
}

namespace {

// The general call, where a settled one leaves it.
Value EvalGeneral(Executor& e, const Value& dot, const CommandNode& cmd) {
  const auto& id = static_cast<const IdentifierNode&>(*cmd.args[0]);
  e.At(&id);
  BuiltinCall call(e, dot, id, cmd, NoFinal(), /*has_cmd=*/true);
  return CallBuiltin(call);
}

// slice of a text or a list with indexes in range.
Value PlainSlice(Executor& e, const Value& dot, const CommandNode& cmd, const Value* a, size_t n) {
  const Value& item = a[0];
  size_t len = 0, cap = 0;
  if (item.kind() == Kind::kString || item.kind() == Kind::kHtml) {
    len = cap = item.AsString().size();
  } else if (item.kind() == Kind::kList) {
    len = item.ListSize();
    cap = ValueAccess::ListCap(item);
  } else {
    return EvalGeneral(e, dot, cmd);
  }
  size_t idx[2] = {0, len};
  for (size_t i = 1; i < n; ++i) {
    if (a[i].kind() != Kind::kInt) return EvalGeneral(e, dot, cmd);
    const int64_t v = a[i].AsInt();
    if (v < 0 || static_cast<uint64_t>(v) > cap) return EvalGeneral(e, dot, cmd);
    idx[i - 1] = static_cast<size_t>(v);
  }
  if (idx[0] > idx[1]) return EvalGeneral(e, dot, cmd);
  if (item.kind() == Kind::kList) return ValueAccess::SubList(item, idx[0], idx[1], cap);
  const std::string_view s = item.AsString().substr(idx[0], idx[1] - idx[0]);
  return item.kind() == Kind::kHtml ? Value::Html(s) : Value::String(s);
}

}  // namespace

// Values are made in their places and results in the caller's: a Value
// copied just after it was written costs a stalled load.
Value EvalSettled(Executor& e, const Value& dot, const CommandNode& cmd) {
  const auto& args = cmd.args;
  e.At(args[0].get());
  const size_t n = args.size() - 1;
  switch (cmd.settled) {
    case SettledOp::kAnd:
    case SettledOp::kOr: {
      // Short-circuit, as the general call: nothing to fall back for.
      const bool is_or = cmd.settled == SettledOp::kOr;
      Value v;
      for (size_t i = 1; i <= n; ++i) {
        v = e.EvalArg(dot, *args[i]);
        if (IsTrue(v) == is_or) break;
      }
      return v;
    }
    case SettledOp::kNot:
      return Value::Bool(!IsTrue(e.EvalArg(dot, *args[1])));
    case SettledOp::kLen: {
      const Value v = e.EvalArg(dot, *args[1]);
      switch (v.kind()) {
        case Kind::kString:
        case Kind::kHtml: return TypedInt(static_cast<int64_t>(v.AsString().size()), TypeTag::kInt);
        case Kind::kList: return TypedInt(static_cast<int64_t>(v.ListSize()), TypeTag::kInt);
        case Kind::kMap: return TypedInt(static_cast<int64_t>(v.AsMap().size()), TypeTag::kInt);
        default: return EvalGeneral(e, dot, cmd);
      }
    }
    case SettledOp::kEqTexts: {
      // The written texts need no values made: a text is compared with
      // each of them in place, the position left at the last one as its
      // evaluation leaves it. Another first value goes the common way.
      const Value v = e.EvalArg(dot, *args[1]);
      if (!IsText(v)) break;
      bool result = false;
      for (size_t i = 2; i <= n && !result; ++i) {
        result = SameText(v.AsString(), static_cast<const StringNode&>(*args[i]).text);
      }
      e.At(args[n].get());
      return Value::Bool(result);
    }
    case SettledOp::kPrefix: {
      const Value v = e.EvalArg(dot, *args[2]);
      std::string_view prefix;
      if (!SprintfPrefix(static_cast<const StringNode&>(*args[1]).text, v, prefix)) {
        return EvalGeneral(e, dot, cmd);
      }
      return Value::String(prefix);
    }
    default:
      break;
  }
  union Args {
    Args() {}  // left unset: each value is built in place
    Value v[kMaxSettledArgs];
  } args_;
  Value* a = args_.v;
  for (size_t i = 0; i < n; ++i) new (&a[i]) Value(e.EvalArg(dot, *args[i + 1]));
  bool result = false;
  switch (cmd.settled) {
    case SettledOp::kEq:
    case SettledOp::kEqTexts:
      // Compared in order up to the first equal one, as the general call;
      // a text against texts, the common case, without the kinds' rules.
      if (IsText(a[0])) {
        for (size_t i = 1; i < n && !result; ++i) {
          if (!IsText(a[i])) return EvalGeneral(e, dot, cmd);
          result = SameText(a[0].AsString(), a[i].AsString());
        }
        break;
      }
      for (size_t i = 1; i < n && !result; ++i) {
        if (!PlainEqual(a[0], a[i], result)) return EvalGeneral(e, dot, cmd);
      }
      break;
    case SettledOp::kNe:
      if (!PlainEqual(a[0], a[1], result)) return EvalGeneral(e, dot, cmd);
      result = !result;
      break;
    case SettledOp::kLt:
    case SettledOp::kLe:
    case SettledOp::kGt:
    case SettledOp::kGe:
      if (!PlainOrder(cmd.settled, a[0], a[1], result)) return EvalGeneral(e, dot, cmd);
      break;
    case SettledOp::kSlice:
      return PlainSlice(e, dot, cmd, a, n);
    case SettledOp::kFormat: {
      std::string& text = e.Scratch();
      if (!PlainSprintf(&text, a[0].AsString(), a + 1, n - 1)) return EvalGeneral(e, dot, cmd);
      return Value::String(e.Keep(text));
    }
    default:
      return EvalGeneral(e, dot, cmd);
  }
  return Value::Bool(result);
}

}  // namespace tmpl::detail
