// Values as text: fmt.Sprint's output for each kind (what an action prints
// and what the escapers escape), and the Go type names that errors show.
#pragma once

#include <string>
#include <string_view>

#include "tmpl/tmpl.h"

namespace tmpl::detail {

// Appends fmt.Sprint(v): text and HTML as they are, integers in decimal
// (time.Month by its English name), floats as %v, true/false, "<nil>",
// "<no value>", times as date::ToString, lists "[a b]", maps "map[k:v]",
// records "{f1 f2}".
void AppendPrint(std::string& out, const Value& v);

// The text of a string or trusted-HTML value without copying; false for
// other kinds (then use AppendPrint).
inline bool TextOf(const Value& v, std::string_view& text) {
  if (v.kind() == Kind::kString || v.kind() == Kind::kHtml) {
    text = v.AsString();
    return true;
  }
  return false;
}

// strconv.AppendFloat(out, f, format, prec, 64): format 'e' 'E' 'f' 'g' 'G';
// prec -1 is the shortest text that reads back as f. "NaN", "+Inf", "-Inf".
void AppendFloat(std::string& out, double f, char format, int prec);

// The Go type name of v ("string", "int64", "template.HTML", "time.Time",
// "[]model.DisplayArticle", ...); "<nil>" for nil.
std::string TypeName(const Value& v);

}  // namespace tmpl::detail
