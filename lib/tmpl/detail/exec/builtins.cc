// The built-in functions of Go templates, one function each, found through
// a table indexed by the parser's Builtin.
#include <cstdint>
#include <new>
#include <string>
#include <string_view>

#include "tmpl/detail/print/predefined.h"
#include "tmpl/detail/exec/executor.h"
#include "tmpl/detail/print/print.h"
#include "tmpl/detail/exec/printf.h"

namespace tmpl::detail {

void BuiltinCall::DropSharedArgs() { exec.args().resize(mark_); }

void BuiltinCall::FailArity(size_t want, bool at_least) const {
  const size_t n = count();
  exec.At(&id);
  exec.Fail("wrong number of args for " + id.name + ": want " + (at_least ? "at least " : "") +
            std::to_string(want) + " got " + std::to_string(n));
}

BuiltinCall::Args BuiltinCall::EvalSharedArgs(void (*check_first)(BuiltinCall&, const Node&, const Value&)) {
  std::vector<Value>& args = exec.args();
  on_shared_stack_ = true;
  mark_ = args.size();
  for (size_t i = 0; i < written(); ++i) {
    Value v = exec.EvalArg(dot, written_arg(i));
    // Go checks each argument as it is evaluated.
    if (i == 0 && check_first != nullptr) check_first(*this, written_arg(0), v);
    args.push_back(v);
  }
  // Go leaves the error context on the last argument evaluated: a field
  // chain on the result reports there.
  if (HasFinal(final_)) args.push_back(final_);
  return {args.data() + mark_, args.size() - mark_};
}

// Inlined into every builtin below: it is most of a short one's work.
[[gnu::always_inline]] inline BuiltinCall::Args BuiltinCall::EvalArgs(
    void (*check_first)(BuiltinCall&, const Node&, const Value&)) {
  const size_t n = count();
  if (n > kInlineArgs) return EvalSharedArgs(check_first);
  Value* args = inline_.v;
  const size_t w = written();
  // Each value is made in its place, not copied there.
  for (size_t i = 0; i < w; ++i) {
    const Node& arg = written_arg(i);
    new (&args[i]) Value(exec.EvalArg(dot, arg));
    // Go checks each argument as it is evaluated.
    if (check_first != nullptr) {
      check_first(*this, arg, args[0]);
      check_first = nullptr;
    }
  }
  if (w < n) new (&args[w]) Value(final_);
  return {args, n};
}

void BuiltinCall::Fail(std::string_view message) const {
  const Node& where = has_cmd_ ? static_cast<const Node&>(cmd_) : static_cast<const Node&>(id);
  exec.FailCall(where, id.name, message);
}

namespace {

constexpr std::string_view kBadComparison = "incompatible types for comparison";
constexpr std::string_view kBadComparisonType = "invalid type for comparison";
// Marks two values of one non-comparable type; the caller names the value.
constexpr std::string_view kNonComparable = "non-comparable type";
// Marks two values of different non-comparable types.
constexpr std::string_view kNonComparableTypes = "non-comparable types";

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

bool Equal(const Value& a, const Value& b, std::string_view& err) {
  BasicKind ka = BasicKindOf(a), kb = BasicKindOf(b);
  if (ka != kb) {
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
      return &a.AsRecordType() == &b.AsRecordType() &&
             ValueAccess::RecordData(a) == ValueAccess::RecordData(b);
    default:
      err = kNonComparable;
      return false;
  }
}

bool Less(const Value& a, const Value& b, std::string_view& err) {
  BasicKind ka = BasicKindOf(a), kb = BasicKindOf(b);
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
    case BasicKind::kString: return a.AsString() < b.AsString();
    default:
      err = kBadComparisonType;
      return false;
  }
}

Value AndOr(BuiltinCall& call, bool is_or) {
  call.Arity(1, true);
  Value v;
  for (size_t i = 0; i < call.written(); ++i) {
    v = call.exec.EvalArg(call.dot, call.written_arg(i));
    if (IsTrue(v) == is_or) return v;
  }
  if (HasFinal(call.final())) v = call.final();
  return v;
}

Value And(BuiltinCall& call) { return AndOr(call, false); }
Value Or(BuiltinCall& call) { return AndOr(call, true); }

Value Not(BuiltinCall& call) {
  call.Arity(1, false);
  auto [a, n] = call.EvalArgs();
  return Value::Bool(!IsTrue(a[0]));
}

Value Len(BuiltinCall& call) {
  call.Arity(1, false);
  auto [a, n] = call.EvalArgs();
  const Value& v = a[0];
  switch (v.kind()) {
    case Kind::kString:
    case Kind::kHtml:
      return TypedInt(static_cast<int64_t>(v.AsString().size()), TypeTag::kInt);
    case Kind::kList:
      return TypedInt(static_cast<int64_t>(v.ListSize()), TypeTag::kInt);
    case Kind::kMap:
      return TypedInt(static_cast<int64_t>(v.AsMap().size()), TypeTag::kInt);
    case Kind::kNil:
      // A nil inside data, not the nil keyword: Go has a typed value there.
      if (!(call.written() > 0 && call.written_arg(0).type == NodeType::kNil)) {
        call.Fail("len of nil pointer");
      }
      [[fallthrough]];
    case Kind::kMissing:
      call.Fail("reflect: call of reflect.Value.Type on zero Value");
    default:
      call.Fail("len of type " + TypeName(v));
  }
}

Value IndexOne(const BuiltinCall& call, const Value& item, const Value& key) {
  switch (item.kind()) {
    case Kind::kList:
    case Kind::kString:
    case Kind::kHtml: {
      if (key.kind() != Kind::kInt) {
        if (IsAbsent(key)) call.Fail("cannot index slice/array with nil");
        call.Fail("cannot index slice/array with type " + TypeName(key));
      }
      int64_t i = key.AsInt();
      size_t size = item.kind() == Kind::kList ? item.ListSize() : item.AsString().size();
      if (i < 0 || static_cast<uint64_t>(i) >= size) call.Fail("index out of range: " + std::to_string(i));
      if (item.kind() == Kind::kList) return item.ListAt(static_cast<size_t>(i));
      return TypedInt(static_cast<unsigned char>(item.AsString()[static_cast<size_t>(i)]), TypeTag::kUint8);
    }
    case Kind::kMap: {
      if (key.kind() != Kind::kString) {
        if (IsAbsent(key)) call.Fail("value is nil; should be of type string");
        call.Fail("value has type " + TypeName(key) + "; should be string");
      }
      const Value* v = item.AsMap().Find(key.AsString());
      return v != nullptr ? *v : Value::Missing();
    }
    case Kind::kNil:
    case Kind::kMissing:
      call.Fail("index of untyped nil");
    default:
      call.Fail("can't index item of type " + TypeName(item));
  }
}

Value Index(BuiltinCall& call) {
  call.Arity(1, true);
  auto [a, n] = call.EvalArgs();
  Value item = a[0];
  if (IsAbsent(item)) call.Fail("index of untyped nil");
  for (size_t i = 1; i < n; ++i) item = IndexOne(call, item, a[i]);
  return item;
}

Value Slice(BuiltinCall& call) {
  call.Arity(1, true);
  auto [a, n] = call.EvalArgs();
  const Value& item = a[0];
  size_t len = 0;
  size_t cap = 0;
  switch (item.kind()) {
    case Kind::kString:
    case Kind::kHtml:
      if (n > 3) call.Fail("cannot 3-index slice a string");
      len = cap = item.AsString().size();
      break;
    case Kind::kList:
      len = item.ListSize();
      cap = ValueAccess::ListCap(item);
      break;
    case Kind::kNil:
    case Kind::kMissing:
      call.Fail("slice of untyped nil");
    default:
      call.Fail("can't slice item of type " + TypeName(item));
  }
  if (n > 4) call.Fail("too many slice indexes: " + std::to_string(n - 1));
  // As Go's x[i:j:k]: j defaults to the length, k to the capacity.
  size_t idx[3] = {0, len, cap};
  for (size_t i = 1; i < n; ++i) {
    if (a[i].kind() != Kind::kInt) {
      if (a[i].kind() == Kind::kMissing) call.Fail("cannot index slice/array with nil");
      // A nil from data has the static type of map values and list elements.
      if (a[i].kind() == Kind::kNil) call.Fail("cannot index slice/array with type " + std::string(kInterfaceType));
      call.Fail("cannot index slice/array with type " + TypeName(a[i]));
    }
    int64_t v = a[i].AsInt();
    if (v < 0 || static_cast<uint64_t>(v) > cap) call.Fail("index out of range: " + std::to_string(v));
    idx[i - 1] = static_cast<size_t>(v);
  }
  if (idx[0] > idx[1]) {
    call.Fail("invalid slice index: " + std::to_string(idx[0]) + " > " + std::to_string(idx[1]));
  }
  if (n == 4 && idx[1] > idx[2]) {
    call.Fail("invalid slice index: " + std::to_string(idx[1]) + " > " + std::to_string(idx[2]));
  }
  if (item.kind() != Kind::kList) {
    std::string_view s = item.AsString().substr(idx[0], idx[1] - idx[0]);
    return item.kind() == Kind::kHtml ? Value::Html(s) : Value::String(s);
  }
  // A view of the same elements, as a Go slice of a slice shares them.
  return ValueAccess::SubList(item, idx[0], idx[1], idx[2]);
}

// printf's written format argument must be text; Go's texts differ for
// constants, nil and evaluated values.
void CheckFormatArg(BuiltinCall& call, const Node& arg, const Value& v) {
  if (v.kind() == Kind::kString) return;
  Executor& e = call.exec;
  // A parenthesised pipeline reports where its evaluation ended.
  if (arg.type != NodeType::kPipe) e.At(&arg);
  switch (arg.type) {
    case NodeType::kNumber:
    case NodeType::kBool:
      e.Fail("expected string; found " + arg.String());
    case NodeType::kNil:
      e.Fail("cannot assign nil to string");
    default:
      break;
  }
  if (v.kind() == Kind::kMissing) e.Fail("invalid value; expected string");
  e.Fail("wrong type for value; expected string; got " +
         (v.kind() == Kind::kNil ? std::string(kInterfaceType) : TypeName(v)));
}

Value Print(BuiltinCall& call) {
  auto [a, n] = call.EvalArgs();
  std::string& text = call.exec.Scratch();
  AppendSprint(text, a, n);
  return Value::String(call.exec.Keep(text));
}

Value Println(BuiltinCall& call) {
  auto [a, n] = call.EvalArgs();
  std::string& text = call.exec.Scratch();
  AppendSprintln(text, a, n);
  return Value::String(call.exec.Keep(text));
}

Value Printf(BuiltinCall& call) {
  call.Arity(1, true);
  auto [a, n] = call.EvalArgs(&CheckFormatArg);
  if (a[0].kind() != Kind::kString) {
    // The format is the final value (a written one was checked).
    if (IsAbsent(a[0])) call.exec.Fail("invalid value; expected string");
    call.exec.Fail("wrong type for value; expected string; got " + TypeName(a[0]));
  }
  // A prefix of a text ("%.5s") is that text's own bytes.
  if (std::string_view prefix; n == 2 && SprintfPrefix(a[0].AsString(), a[1], prefix)) {
    return Value::String(prefix);
  }
  for (size_t i = 1; i < n; ++i) {
    if (a[i].kind() == Kind::kMissing) a[i] = Value::Nil();
  }
  std::string& text = call.exec.Scratch();
  AppendSprintf(text, a[0].AsString(), a + 1, n - 1);
  return Value::String(call.exec.Keep(text));
}

// Most texts compared differ in length or in their first byte, which
// needs no call of memcmp.
bool SameText(std::string_view a, std::string_view b) {
  return a.size() == b.size() && (a.empty() || (a[0] == b[0] && a == b));
}

// Whether a equals b, for eq and ne; fails as Go does on values it cannot
// compare.
bool EqualOrFail(const BuiltinCall& call, const Value& a, const Value& b) {
  // Texts, what templates compare most, compare without the general rules.
  if (a.kind() == Kind::kString && b.kind() == Kind::kString) return SameText(a.AsString(), b.AsString());
  std::string_view err;
  const bool eq = Equal(a, b, err);
  if (err == kNonComparable) {
    std::string text(kNonComparable);
    text += ' ';
    AppendSprintf(text, "%s", &b, 1);
    text += ": " + TypeName(b);
    call.Fail(text);
  }
  if (err == kNonComparableTypes) {
    std::string text(kNonComparableTypes);
    text += ' ';
    AppendSprintf(text, "%s", &a, 1);
    text += ": " + TypeName(a) + ", " + TypeName(b) + ": ";
    AppendSprintf(text, "%v", &b, 1);
    call.Fail(text);
  }
  if (!err.empty()) call.Fail(err);
  return eq;
}

// Whether the written arguments from the second on are all text literals.
bool LiteralTextsAfterFirst(const BuiltinCall& call) {
  for (size_t i = 1; i < call.written(); ++i) {
    if (call.written_arg(i).type != NodeType::kString) return false;
  }
  return true;
}

// eq (any of the others equal to the first) or ne.
Value Equality(BuiltinCall& call, bool want_equal) {
  if (want_equal) {
    call.Arity(1, true);
  } else {
    call.Arity(2, false);
  }
  bool eq = false;
  const size_t w = call.written();
  if (w >= 2 && !HasFinal(call.final()) && LiteralTextsAfterFirst(call)) {
    // A value against texts written in the template ({{if eq .SourceName
    // "klix"}}): those are compared as they are, not made into values.
    const Value first = call.exec.EvalArg(call.dot, call.written_arg(0));
    call.exec.At(&call.written_arg(w - 1));  // where evaluating them all would leave it
    for (size_t i = 1; i < w && !eq; ++i) {
      const std::string& literal = static_cast<const StringNode&>(call.written_arg(i)).text;
      eq = EqualOrFail(call, first, Value::String(literal));
    }
    return Value::Bool(want_equal ? eq : !eq);
  }
  auto [a, n] = call.EvalArgs();
  if (n < 2) call.Fail("missing argument for comparison");
  for (size_t i = 1; i < n && !eq; ++i) eq = EqualOrFail(call, a[0], a[i]);
  return Value::Bool(want_equal ? eq : !eq);
}

Value Eq(BuiltinCall& call) { return Equality(call, true); }
Value Ne(BuiltinCall& call) { return Equality(call, false); }

enum class Order { kLt, kLe, kGt, kGe };

Value Ordering(BuiltinCall& call, Order order) {
  call.Arity(2, false);
  auto [a, n] = call.EvalArgs();
  std::string_view err;
  bool lt = Less(a[0], a[1], err);
  if (!err.empty()) call.Fail(err);
  bool eq = false;
  if (order == Order::kLe || order == Order::kGt) {
    eq = Equal(a[0], a[1], err);
    if (!err.empty()) call.Fail(err);
  }
  switch (order) {
    case Order::kLt: return Value::Bool(lt);
    case Order::kLe: return Value::Bool(lt || eq);
    case Order::kGt: return Value::Bool(!(lt || eq));
    case Order::kGe: break;
  }
  return Value::Bool(!lt);
}

Value Lt(BuiltinCall& call) { return Ordering(call, Order::kLt); }
Value Le(BuiltinCall& call) { return Ordering(call, Order::kLe); }
Value Gt(BuiltinCall& call) { return Ordering(call, Order::kGt); }
Value Ge(BuiltinCall& call) { return Ordering(call, Order::kGe); }

// html, js and urlquery: the arguments printed as print does (no value as
// "<no value>"), then escaped.
Value Escaped(BuiltinCall& call, void (*escape)(std::string&, std::string_view)) {
  auto [a, n] = call.EvalArgs();
  std::string plain;
  std::string_view text;
  if (!(n == 1 && a[0].kind() == Kind::kString && TextOf(a[0], text))) {
    for (size_t i = 0; i < n; ++i) {
      if (IsAbsent(a[i])) a[i] = Value::String("<no value>");
    }
    AppendSprint(plain, a, n);
    text = plain;
  }
  std::string& escaped = call.exec.Scratch();
  escape(escaped, text);
  return Value::String(call.exec.Keep(escaped));
}

Value Html(BuiltinCall& call) { return Escaped(call, &escape::AppendHtmlEscaped); }
Value Js(BuiltinCall& call) { return Escaped(call, &escape::AppendJsEscaped); }
Value Urlquery(BuiltinCall& call) { return Escaped(call, &escape::AppendQueryEscaped); }

// Data holds no functions, so call always fails.
Value Call(BuiltinCall& call) {
  call.Arity(1, true);
  auto [a, n] = call.EvalArgs();
  call.Fail("non-function of type " + TypeName(a[0]));
}

using BuiltinFn = Value (*)(BuiltinCall&);

// In the order of enum Builtin.
constexpr BuiltinFn kBuiltins[] = {
    &And, &Or, &Not, &Len, &Index, &Slice, &Print, &Printf, &Println,
    &Eq,  &Ne, &Lt,  &Le,  &Gt,    &Ge,    &Html,  &Js,     &Urlquery, &Call,
};
static_assert(std::size(kBuiltins) == static_cast<size_t>(Builtin::kCall) + 1);

}  // namespace

Value CallBuiltin(BuiltinCall& call) {
  const auto i = static_cast<size_t>(call.id.builtin);
  if (i >= std::size(kBuiltins)) call.exec.Fail("unknown function " + call.id.name);
  return kBuiltins[i](call);
}

}  // namespace tmpl::detail
