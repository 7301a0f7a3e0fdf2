// The methods of time.Time, time.Month and time.Weekday that templates call,
// with Go's result types.
#include <cmath>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>

#include "date/date.h"
#include "tmpl/detail/exec/executor.h"
#include "tmpl/detail/print/print.h"

namespace tmpl::detail {
namespace {

// Go's zero time, 0001-01-01 00:00:00 UTC.
constexpr int64_t kYearOneUnixSeconds = -62135596800;

// What a method takes: nothing, a string or a time.Duration (nanoseconds).
enum class Param : uint8_t { kNone, kString, kDuration };

// One row of the dispatch table. The lambdas capture nothing, so they convert to plain function
// pointers. `arg` is an empty Value for Param::kNone rows and otherwise already has the
// parameter's type, so a row reads it without checking.
struct Method {
  std::string_view name;
  Param param;
  Value (*call)(Executor& e, const date::Time& t, const Value& arg);
};

// The tag carries the Go type int; methods whose Go result has another type, such as Month or
// Unix, pass their own tag to TypedInt instead.
Value GoInt(int64_t i) { return TypedInt(i, TypeTag::kInt); }

// Whole seconds times `per_second` plus the fraction in those units, in an
// int64 that wraps as Go's does far from 1970.
Value UnixIn(const date::Time& t, int64_t per_second) {
  const uint64_t whole = static_cast<uint64_t>(date::UnixSeconds(t)) * static_cast<uint64_t>(per_second);
  const int64_t part = date::NanosecondOfSecond(t) / (date::kSecond / per_second);
  return TypedInt(static_cast<int64_t>(whole + static_cast<uint64_t>(part)), TypeTag::kInt64);
}

constexpr Method kMethods[] = {
    {"Format", Param::kString,
     [](Executor& e, const date::Time& t, const Value& layout) {
       std::string& text = e.Scratch();
       date::AppendFormat(text, t, layout.AsString());
       return Value::String(e.Keep(text));
     }},
    {"String", Param::kNone,
     [](Executor& e, const date::Time& t, const Value&) { return Value::String(e.Keep(date::ToString(t))); }},
    {"Year", Param::kNone, [](Executor&, const date::Time& t, const Value&) { return GoInt(date::CachedCivil(t).year); }},
    {"Month", Param::kNone,
     [](Executor&, const date::Time& t, const Value&) { return TypedInt(date::CachedCivil(t).month, TypeTag::kMonth); }},
    {"Day", Param::kNone, [](Executor&, const date::Time& t, const Value&) { return GoInt(date::CachedCivil(t).day); }},
    {"Hour", Param::kNone, [](Executor&, const date::Time& t, const Value&) { return GoInt(date::CachedCivil(t).hour); }},
    {"Minute", Param::kNone,
     [](Executor&, const date::Time& t, const Value&) { return GoInt(date::CachedCivil(t).minute); }},
    {"Second", Param::kNone,
     [](Executor&, const date::Time& t, const Value&) { return GoInt(date::CachedCivil(t).second); }},
    {"Nanosecond", Param::kNone,
     [](Executor&, const date::Time& t, const Value&) { return GoInt(date::NanosecondOfSecond(t)); }},
    {"Weekday", Param::kNone,
     [](Executor&, const date::Time& t, const Value&) { return TypedInt(date::CachedCivil(t).weekday, TypeTag::kWeekday); }},
    {"YearDay", Param::kNone,
     [](Executor&, const date::Time& t, const Value&) { return GoInt(date::CachedCivil(t).year_day); }},
    {"Unix", Param::kNone,
     [](Executor&, const date::Time& t, const Value&) { return TypedInt(date::UnixSeconds(t), TypeTag::kInt64); }},
    {"UnixMilli", Param::kNone,
     [](Executor&, const date::Time& t, const Value&) { return UnixIn(t, 1000); }},
    {"UnixMicro", Param::kNone,
     [](Executor&, const date::Time& t, const Value&) { return UnixIn(t, 1000000); }},
    // Nanoseconds since 1970 in an int64, wrapping outside 1678-2262 as Go's does.
    {"UnixNano", Param::kNone,
     [](Executor&, const date::Time& t, const Value&) { return TypedInt(t.unix_nanos, TypeTag::kInt64); }},
    {"IsZero", Param::kNone,
     [](Executor&, const date::Time& t, const Value&) {
       return Value::Bool(date::UnixSeconds(t) == kYearOneUnixSeconds && date::NanosecondOfSecond(t) == 0);
     }},
    {"UTC", Param::kNone,
     [](Executor& e, const date::Time& t, const Value&) { return Value::Time(e.Keep(date::InZone(t, 0, "UTC"))); }},
    {"Round", Param::kDuration,
     [](Executor& e, const date::Time& t, const Value& d) { return Value::Time(e.Keep(date::Round(t, d.AsInt()))); }},
    {"Truncate", Param::kDuration,
     [](Executor& e, const date::Time& t, const Value& d) {
       return Value::Time(e.Keep(date::Truncate(t, d.AsInt())));
     }},
};

// Format's place, for a settled call that brings its layout parsed.
constexpr size_t kFormat = 0;
static_assert(kMethods[kFormat].name == "Format");

// Only for methods that take something: kNone would come out as "time.Duration".
std::string_view ParamType(Param p) { return p == Param::kString ? "string" : "time.Duration"; }

// Whether an evaluated value has the parameter's Go type; time.Duration
// values exist only as written numbers.
bool HasParamType(const Value& v, Param p) {
  if (p == Param::kString) return v.kind() == Kind::kString;
  // The kind alone is not enough: a plain int 5 held in a variable has kind kInt but another tag,
  // and is refused.
  return v.kind() == Kind::kInt && TagOf(v) == TypeTag::kDuration;
}

// A value of another type than the parameter's, as Go reports it.
[[noreturn]] void FailType(Executor& e, const Value& v, Param p) {
  const std::string type(ParamType(p));
  // A missing value has no type to name, so it gets its own message; nil is reported under the
  // interface type's name.
  if (v.kind() == Kind::kMissing) e.Fail("invalid value; expected " + type);
  e.Fail("wrong type for value; expected " + type + "; got " +
         (v.kind() == Kind::kNil ? std::string(kInterfaceType) : TypeName(v)));
}

// The integer a written number denotes, as Go converts a constant to an
// integer parameter: integers, characters and floats without a fraction.
bool IntegerConstant(const NumberNode& n, int64_t& out) {
  // Checked first, so a literal beyond int64 is refused before its value is looked at.
  if (n.overflows_int) return false;
  if (n.value.kind() == Kind::kInt) {
    out = n.value.AsInt();
    return true;
  }
  const double f = n.value.AsFloat();
  // 1e3 passes and gives 1000, 1.5 fails on its fraction. The bounds are uneven because -2^63 fits
  // an int64 and 2^63 does not; casting a float outside them would be undefined.
  if (f != std::trunc(f) || f < -0x1p63 || f >= 0x1p63) return false;
  out = static_cast<int64_t>(f);
  return true;
}

// The argument of a method taking `p`, written or the pipeline's final value.
Value EvalParam(const MethodCall& call, Param p) {
  Executor& e = call.exec;
  // CallTimeMethod has already checked that there is exactly one argument, so with none written it
  // must be the piped value.
  if (call.written() == 0) {
    if (!HasParamType(call.final, p)) FailType(e, call.final, p);
    return call.final;
  }
  // args[0] is the operand that names the method, so the first written argument is args[1].
  const Node& arg = *call.cmd->args[1];
  switch (arg.type) {
    case NodeType::kDot:
    case NodeType::kField:
    case NodeType::kVariable:
    case NodeType::kPipe:
    case NodeType::kIdentifier:
    case NodeType::kChain: {
      // These node types have a value known only at run time, so they are evaluated first and
      // their type is checked afterwards. The literals below are judged by their node type alone.
      Value v = e.EvalArg(call.dot, arg);
      if (HasParamType(v, p)) return v;
      // A parenthesised pipeline reports where its evaluation ended.
      if (arg.type != NodeType::kPipe) e.At(&arg);
      FailType(e, v, p);
    }
    default:
      break;
  }
  // Moves the error position to the argument before the failures below.
  e.At(&arg);
  if (arg.type == NodeType::kNil) e.Fail("cannot assign nil to " + std::string(ParamType(p)));
  if (p == Param::kString) {
    if (arg.type == NodeType::kString) return Value::String(static_cast<const StringNode&>(arg).text);
    e.Fail("expected string; found " + arg.String());
  }
  int64_t d = 0;
  // A bare number becomes a duration in nanoseconds: both 1000000000 and 1e9 give one second. This
  // is why a literal is accepted where an int variable is not.
  if (arg.type == NodeType::kNumber && IntegerConstant(static_cast<const NumberNode&>(arg), d)) {
    return TypedInt(d, TypeTag::kDuration);
  }
  e.Fail("expected integer; found " + arg.String());
}

}  // namespace

bool CallNamedIntMethod(const MethodCall& call, const Value& receiver, Value& result) {
  if (call.name != "String") return false;
  Executor& e = call.exec;
  if (call.count() != 0) {
    e.Fail("wrong number of args for String: want 0 got " + std::to_string(call.count()));
  }
  std::string& text = e.Scratch();
  AppendPrint(text, receiver);
  result = Value::String(e.Keep(text));
  return true;
}

// The node's cache keeps the method under a key no record type has (type
// ids count up from 1 and stay far below it), so the name is looked up once
// per node rather than on every call.
constexpr uint32_t kTimeMethodKey = 0xffffffffu;

bool CallTimeMethod(const MethodCall& call, const date::Time& t, Value& result) {
  const Method* m;
  if (const int cached = call.cache.Get(kTimeMethodKey); cached >= 0) {
    m = std::begin(kMethods) + cached;
  } else {
    m = std::begin(kMethods);
    while (m != std::end(kMethods) && m->name != call.name) ++m;
    if (m == std::end(kMethods)) return false;
    call.cache.Put(kTimeMethodKey, static_cast<int>(m - std::begin(kMethods)));
  }
  Executor& e = call.exec;
  const size_t want = m->param == Param::kNone ? 0 : 1;
  if (call.count() != want) {
    e.Fail("wrong number of args for " + call.name + ": want " + std::to_string(want) + " got " +
           std::to_string(call.count()));
  }
  if (m->param == Param::kNone) {
    result = m->call(e, t, Value());
    return true;
  }
  const Value arg = EvalParam(call, m->param);
  result = m->call(e, t, arg);
  e.At(&call.node);
  return true;
}

bool CallCachedTimeMethod(Executor& e, const Value& dot, const CommandNode& cmd, Value& result) {
  const auto& f = static_cast<const FieldNode&>(*cmd.args[0]);
  if (dot.kind() != Kind::kRecord) return false;
  const int index = f.caches[0].Get(dot.AsRecordType().id());
  const int cached = f.caches[1].Get(kTimeMethodKey);
  if (index < 0 || cached < 0) return false;
  const Method& m = kMethods[cached];
  // The written argument is a text (settling saw to that): what the method
  // takes, or the general chain's error.
  const size_t written = cmd.args.size() - 1;
  if (written != (m.param == Param::kNone ? 0 : 1) || (written == 1 && m.param != Param::kString)) return false;
  const Value receiver = dot.RecordField(static_cast<size_t>(index));
  if (receiver.kind() != Kind::kTime) return false;
  e.At(&f);
  if (cmd.layout != nullptr && static_cast<size_t>(cached) == kFormat) {
    // Format's own work, with the layout settling parsed from the same text.
    std::string& text = e.Scratch();
    date::AppendFormat(text, receiver.AsTime(), *cmd.layout);
    result = Value::String(e.Keep(text));
    return true;
  }
  result = m.call(e, receiver.AsTime(),
                  written == 0 ? Value() : Value::String(static_cast<const StringNode&>(*cmd.args[1]).text));
  return true;
}

}  // namespace tmpl::detail
