// The methods of time.Time that templates call.
#include <iterator>
#include <string>
#include <string_view>

#include "date/date.h"
#include "tmpl/detail/exec/executor.h"
#include "tmpl/detail/exec/print.h"

namespace tmpl::detail {

bool CallTimeMethod(const MethodCall& call, const date::Time& t, Value& result) {
  static constexpr std::string_view kMethods[] = {"Format", "Year", "Month", "Day",
                                                  "Hour", "Minute", "Second", "Unix"};
  size_t m = 0;
  while (m < std::size(kMethods) && kMethods[m] != call.name) ++m;
  if (m == std::size(kMethods)) return false;
  Executor& e = call.exec;
  const size_t want = m == 0 ? 1 : 0;
  const size_t got = call.count();
  if (got != want) {
    e.Fail("wrong number of args for " + call.name + ": want " + std::to_string(want) + " got " +
           std::to_string(got));
  }
  if (m == 0) {
    const bool written = call.written() > 0;
    Value layout = written ? e.EvalArg(call.dot, *call.cmd->args[1]) : call.final;
    if (layout.kind() != Kind::kString) {
      if (written) {
        e.At(call.cmd->args[1].get());
        std::string text = "expected string; found ";
        AppendPrint(text, layout);
        e.Fail(text);
      }
      e.Fail("wrong type for value; expected string; got " + TypeName(layout));
    }
    std::string& text = e.Scratch();
    date::AppendFormat(text, t, layout.AsString());
    result = Value::String(e.Keep(text));
    e.At(&call.node);
    return true;
  }
  if (m == 7) {
    result = TypedInt(t.unix_nanos >= 0 ? t.unix_nanos / date::kSecond
                                        : -((-t.unix_nanos + date::kSecond - 1) / date::kSecond),
                      TypeTag::kInt64);
    return true;
  }
  date::Civil c = date::ToCivil(t);
  switch (m) {
    case 1: result = TypedInt(c.year, TypeTag::kInt); break;
    case 2: result = TypedInt(c.month, TypeTag::kMonth); break;
    case 3: result = TypedInt(c.day, TypeTag::kInt); break;
    case 4: result = TypedInt(c.hour, TypeTag::kInt); break;
    case 5: result = TypedInt(c.minute, TypeTag::kInt); break;
    default: result = TypedInt(c.second, TypeTag::kInt); break;
  }
  return true;
}

}  // namespace tmpl::detail
