/*
 * Turns values into text and names their types. AppendPrint switches on the kind and calls itself
 * for the elements of lists, maps and records. Floats go to AppendFloat, which lets std::to_chars
 * do the rounding, splits the result into Digits and lays those out again in Go's style. TypeName
 * is independent of the printing and serves error texts.
 */
#include "tmpl/detail/print/print.h"

#include <charconv>
#include <cmath>

namespace tmpl::detail {
namespace {

constexpr std::string_view kMonthNames[] = {
    "January", "February", "March",     "April",   "May",      "June",
    "July",    "August",   "September", "October", "November", "December"};
constexpr std::string_view kWeekdayNames[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                              "Thursday", "Friday", "Saturday"};

// The decimal digits of a float: 0.d1d2d3... x 10^dp.
struct Digits {
  std::string d;
  // May be negative or exceed the digit count: 123.45 is "12345" with dp 3, 0.00123 is "123" with
  // dp -2.
  int dp = 0;
  bool neg = false;
};

// Digits from to_chars' scientific form "-d.ddde+XX".
Digits FromScientific(std::string_view s) {
  Digits digs;
  size_t i = 0;
  if (s[0] == '-') {
    digs.neg = true;
    i = 1;
  }
  size_t e = s.find('e');
  for (size_t k = i; k < e; ++k) {
    if (s[k] != '.') digs.d += s[k];
  }
  int exp = 0;
  // from_chars refuses a leading '+', so it is skipped; a '-' is read as part of the number. The
  // exponent counts from after the first digit, dp from before it, hence the + 1: "1.5e+02" gives
  // "15" with dp 3.
  std::from_chars(s.data() + e + 1 + (s[e + 1] == '+' ? 1 : 0), s.data() + s.size(), exp);
  digs.dp = exp + 1;
  // Trailing zeros carry no information (Go's decimal form drops them).
  while (digs.d.size() > 1 && digs.d.back() == '0') digs.d.pop_back();
  if (digs.d == "0") digs.dp = 1;
  return digs;
}

// Writes one digit, `prec` decimals padded with zeros, and an exponent of at least two digits:
// "15" with dp 3 and prec 1 gives 1.5e+02. Digits past `prec` are cut, not rounded, so rounding
// must come earlier.
void FormatE(std::string& out, const Digits& digs, int prec, char e) {
  if (digs.neg) out += '-';
  out += digs.d.empty() ? '0' : digs.d[0];
  if (prec > 0) {
    out += '.';
    for (int i = 1; i <= prec; ++i) {
      out += i < static_cast<int>(digs.d.size()) ? digs.d[i] : '0';
    }
  }
  out += e;
  int exp = digs.d == "0" ? 0 : digs.dp - 1;
  out += exp < 0 ? '-' : '+';
  if (exp < 0) exp = -exp;
  if (exp < 10) out += '0';
  out += std::to_string(exp);
}

// Positions outside the stored digits become zeros on either side: "1" with dp 6 gives 100000, and
// "123" with dp -2 and prec 5 gives 0.00123.
void FormatF(std::string& out, const Digits& digs, int prec) {
  if (digs.neg) out += '-';
  int nd = static_cast<int>(digs.d.size());
  if (digs.dp > 0) {
    for (int i = 0; i < digs.dp; ++i) out += i < nd ? digs.d[i] : '0';
  } else {
    out += '0';
  }
  if (prec > 0) {
    out += '.';
    for (int i = 1; i <= prec; ++i) {
      int j = digs.dp + i - 1;
      out += j >= 0 && j < nd ? digs.d[j] : '0';
    }
  }
}

void AppendInt(std::string& out, int64_t i) {
  // The longest int64_t takes 20 characters with its sign, so the conversion cannot run out of
  // room.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, i);
  out.append(buf, r.ptr);
}

}  // namespace

void AppendFloat(std::string& out, double f, char format, int prec) {
  // NaN and infinities must leave here, because their to_chars text has no exponent for
  // FromScientific to find.
  if (std::isnan(f)) {
    out += "NaN";
    return;
  }
  if (std::isinf(f)) {
    out += f > 0 ? "+Inf" : "-Inf";
    return;
  }
  char buf[512];
  // Setting bit 0x20 folds 'E' and 'G' to lower case; the case of `format` then matters only for
  // the exponent letter.
  const char lower = static_cast<char>(format | 0x20);
  const char e = format == 'E' || format == 'G' ? 'E' : 'e';
  if (lower == 'f' && prec >= 0) {
    auto r = std::to_chars(buf, buf + sizeof buf, f, std::chars_format::fixed, prec);
    if (r.ec == std::errc()) {
      out.append(buf, r.ptr);
      return;
    }
  }
  bool shortest = prec < 0;
  std::to_chars_result r;
  if (shortest) {
    r = std::to_chars(buf, buf + sizeof buf, f, std::chars_format::scientific);
  } else {
    // to_chars counts digits after the point. For 'e' that is `prec` itself, but 'g' counts all
    // significant digits, so one less: 1234.5 with prec 3 becomes 1.23e+03.
    int sig = lower == 'e' ? prec : prec - 1;
    if (lower == 'g' && prec == 0) sig = 0;
    r = std::to_chars(buf, buf + sizeof buf, f, std::chars_format::scientific, sig);
  }
  Digits digs = FromScientific(std::string_view(buf, r.ptr - buf));
  int nd = static_cast<int>(digs.d.size());
  switch (lower) {
    case 'e':
      FormatE(out, digs, shortest ? nd - 1 : prec, e);
      return;
    case 'f':
      // As many decimals as there are digits past the point: 123.45 has 5 digits and dp 3, so 2;
      // whole numbers get none.
      FormatF(out, digs, std::max(nd - digs.dp, 0));
      return;
    default: {
      int p = shortest ? nd : (prec == 0 ? 1 : prec);
      int eprec = p;
      if (eprec > nd && nd >= digs.dp) eprec = nd;
      // The shortest form switches to an exponent at a fixed threshold, however many digits it
      // has: 100000 stays as it is, 1000000 becomes 1e+06. At the small end, 0.0001 stays and
      // 0.00001 becomes 1e-05.
      if (shortest) eprec = 6;
      int exp = digs.dp - 1;
      if (exp < -4 || exp >= eprec) {
        if (p > nd) p = nd;
        FormatE(out, digs, p - 1, e);
        return;
      }
      // Drops padding zeros: 1.5 with prec 6 has p cut to its 2 digits and prints one decimal.
      if (p > digs.dp) p = nd;
      FormatF(out, digs, std::max(p - digs.dp, 0));
      return;
    }
  }
}

// Nested text gets no quotes, so a list of "a b" and "c" prints as [a b c].
void AppendPrint(std::string& out, const Value& v) {
  switch (v.kind()) {
    case Kind::kNil:
      out += "<nil>";
      return;
    case Kind::kMissing:
      out += "<no value>";
      return;
    case Kind::kBool:
      out += v.AsBool() ? "true" : "false";
      return;
    case Kind::kInt:
      if (IsNamedInt(v)) {
        const int64_t i = v.AsInt();
        // The range checks guard the name tables: months count from 1, weekdays from 0. A month of
        // 13 prints as %!Month(13).
        if (TagOf(v) == TypeTag::kMonth && i >= 1 && i <= 12) {
          out += kMonthNames[i - 1];
        } else if (TagOf(v) == TypeTag::kWeekday && i >= 0 && i <= 6) {
          out += kWeekdayNames[i];
        } else {
          out += TagOf(v) == TypeTag::kMonth ? "%!Month(" : "%!Weekday(";
          AppendInt(out, i);
          out += ')';
        }
        return;
      }
      AppendInt(out, v.AsInt());
      return;
    case Kind::kFloat:
      AppendFloat(out, v.AsFloat(), 'g', -1);
      return;
    case Kind::kString:
    case Kind::kHtml:
      out += v.AsString();
      return;
    case Kind::kTime:
      out += date::ToString(v.AsTime());
      return;
    case Kind::kList:
      out += '[';
      for (size_t i = 0; i < v.ListSize(); ++i) {
        if (i > 0) out += ' ';
        AppendPrint(out, v.ListAt(i));
      }
      out += ']';
      return;
    case Kind::kMap: {
      const Map& m = v.AsMap();
      out += "map[";
      // Entries follow the map's own index order; nothing is sorted here.
      for (size_t i = 0; i < m.size(); ++i) {
        if (i > 0) out += ' ';
        out += m.KeyAt(i);
        out += ':';
        AppendPrint(out, m.ValueAt(i));
      }
      out += ']';
      return;
    }
    case Kind::kRecord: {
      const RecordType& type = v.AsRecordType();
      out += '{';
      for (size_t i = 0; i < type.size(); ++i) {
        if (i > 0) out += ' ';
        AppendPrint(out, v.RecordField(i));
      }
      out += '}';
      return;
    }
  }
}

std::string TypeName(const Value& v) {
  switch (v.kind()) {
    case Kind::kNil:
    case Kind::kMissing:
      return "<nil>";
    case Kind::kBool:
      return "bool";
    case Kind::kInt: {
      // By TypeTag; kFloat32 never tags an integer.
      constexpr std::string_view kNames[] = {"int",    "int",    "int8",       "int16",
                                             "int32",  "int64",  "uint8",      "uint16",
                                             "uint32", "uint64", "time.Month", "",
                                             "time.Weekday", "time.Duration"};
      // The tag's number is the index, so kNames must keep the order of TypeTag and gain an entry
      // with each new tag. An untagged integer shows as "int".
      return std::string(kNames[static_cast<int>(TagOf(v))]);
    }
    case Kind::kFloat:
      return TagOf(v) == TypeTag::kFloat32 ? "float32" : "float64";
    case Kind::kString:
      return "string";
    case Kind::kHtml:
      return "template.HTML";
    case Kind::kTime:
      return "time.Time";
    case Kind::kList:
      // The element type comes from the list's operations table, not from an element, so an empty
      // list has a full name too.
      return std::string("[]").append(ValueAccess::ListElemType(v));
    case Kind::kMap:
      return "map[string]interface {}";
    case Kind::kRecord:
      return std::string(v.AsRecordType().name());
  }
  return "?";
}

}  // namespace tmpl::detail
