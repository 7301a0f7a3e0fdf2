/*
 * Renders argument lists into a string following the rules of Go's fmt verbs. AppendSprintf walks
 * the format, collecting flags, width, precision and argument index into a Flags, then hands one
 * argument at a time to FormatValue, which dispatches on the value's kind to the integer, float,
 * string, composite or Go-syntax writer. Those writers append to the caller's string, and mistakes
 * in the format become %!... text in the output instead of errors. Lists, maps and records recurse
 * with the same flags, so width and precision act on the elements. AppendSprint and AppendSprintln
 * skip the verb machinery and join default renderings.
 */
#include "tmpl/detail/exec/printf.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

#include "tmpl/detail/print/print.h"
#include "tmpl/detail/quote.h"

namespace tmpl::detail {
namespace {

// Index 16 holds the letter of the 0x prefix, so FormatString gets digits and prefix in matching
// case from one table.
constexpr std::string_view kLowerHex = "0123456789abcdefx";
constexpr std::string_view kUpperHex = "0123456789ABCDEFX";

// The flags of a single verb. For %v, AppendSprintf moves plus and sharp into plus_v and sharp_v,
// so the scalar writers don't also add signs or prefixes.
struct Flags {
  bool minus = false, plus = false, sharp = false, space = false, zero = false;
  bool plus_v = false;   // %+v: field names in records
  bool sharp_v = false;  // %#v: Go syntax
  // -1 means not given, for width and precision alike. A precision of 0 is a real request and
  // differs from -1: it empties a string, for instance.
  int width = -1;
  int prec = -1;
};

// Advances by each decoded length, so it relies on DecodeRune returning at least 1 for non-empty
// input.
size_t RuneCount(std::string_view s) {
  size_t n = 0;
  for (size_t i = 0; i < s.size(); i += DecodeRune(s.substr(i)).len) ++n;
  return n;
}

// Writes `s` padded to the width: spaces (or zeros) on the left, or spaces on
// the right with '-'.
void Pad(std::string& out, std::string_view s, const Flags& f) {
  size_t n = f.width > 0 ? RuneCount(s) : 0;
  if (f.width <= 0 || n >= static_cast<size_t>(f.width)) {
    out += s;
    return;
  }
  size_t pad = static_cast<size_t>(f.width) - n;
  if (f.minus) {
    out += s;
    out.append(pad, ' ');
  } else {
    out.append(pad, f.zero ? '0' : ' ');
    out += s;
  }
}

// Zero padding is turned into a minimum digit count here, so that zeros land between the sign or
// prefix and the digits. Pad is then called with `zero` cleared and can only add spaces.
void FormatInteger(std::string& out, int64_t v, int base, char verb, const Flags& f) {
  bool neg = v < 0;
  // Negating in unsigned arithmetic keeps the most negative int64 well defined, as its magnitude
  // does not fit in int64_t.
  uint64_t u = neg ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
  std::string_view digits = verb == 'X' ? kUpperHex : kLowerHex;
  std::string num;
  for (; u > 0; u /= static_cast<uint64_t>(base)) num += digits[u % static_cast<uint64_t>(base)];
  int prec = f.prec;
  bool zero_pad = false;
  // An explicit precision or '-' switches zero padding off. Otherwise the width becomes the digit
  // count, less one for a sign: %06d of -42 gives a count of 5, digits 00042 and the result
  // -00042.
  if (prec < 0 && f.zero && !f.minus && f.width > 0) {
    prec = f.width;
    if (neg || f.plus || f.space) --prec;
    zero_pad = true;
  }
  // The digit loop yields nothing for 0, so a minimum of one digit is what makes a plain zero
  // print as 0.
  if (prec < 0) prec = 1;
  if (f.prec == 0 && v == 0) {
    // Nothing at all, not even a sign: only the padding.
    Flags g = f;
    g.zero = false;
    Pad(out, "", g);
    return;
  }
  std::string_view prefix;
  if (f.sharp) {
    if (base == 16) prefix = verb == 'X' ? "0X" : "0x";
    else if (base == 2) prefix = "0b";
  }
  // The prefix counts toward the width as well: %#08x of 255 leaves 8 - 2 = 6 digits and prints
  // 0x0000ff.
  if (zero_pad) prec -= static_cast<int>(prefix.size());
  while (static_cast<int>(num.size()) < prec) num += '0';
  std::reverse(num.begin(), num.end());  // built least significant digit first
  // An octal '#' adds a leading 0 unless the digits already start with one;
  // %O always adds 0o, outside any zero padding.
  if (f.sharp && base == 8 && num.front() != '0') num.insert(num.begin(), '0');
  if (verb == 'O') num.insert(0, "0o");
  std::string s;
  if (neg) s += '-';
  else if (f.plus) s += '+';
  else if (f.space) s += ' ';
  s += prefix;
  s += num;
  Flags g = f;
  g.zero = false;
  Pad(out, s, g);
}

constexpr int kMantissaBits = 52;
constexpr int kExponentBias = 1023;

// strconv's 'b' format: decimal mantissa, 'p', binary exponent.
void AppendBinaryFloat(std::string& out, double v) {
  const auto bits = std::bit_cast<uint64_t>(v);
  int exp = static_cast<int>((bits >> kMantissaBits) & 0x7ff);
  uint64_t mant = bits & ((uint64_t{1} << kMantissaBits) - 1);
  if (exp == 0) {
    exp = 1;  // subnormal
  } else {
    mant |= uint64_t{1} << kMantissaBits;
  }
  exp -= kExponentBias + kMantissaBits;
  if (bits >> 63) out += '-';
  out += std::to_string(mant);
  out += 'p';
  if (exp >= 0) out += '+';
  out += std::to_string(exp);
}

// strconv's 'x' format: [-]0x1.hhhp+dd, `prec` hex digits after the point
// (as few as exact when negative), rounded half to even.
void AppendHexFloat(std::string& out, double v, int prec, bool upper) {
  constexpr int kTop = 60;  // the leading 1 sits at this bit
  const auto bits = std::bit_cast<uint64_t>(v);
  int exp = static_cast<int>((bits >> kMantissaBits) & 0x7ff);
  uint64_t mant = bits & ((uint64_t{1} << kMantissaBits) - 1);
  if (exp == 0) {
    exp = 1;
  } else {
    mant |= uint64_t{1} << kMantissaBits;
  }
  exp -= kExponentBias;
  // Zero has no leading 1 to normalize to. Without this it would print with the subnormal exponent
  // of -1022 instead of p+00.
  if (mant == 0) exp = 0;
  mant <<= kTop - kMantissaBits;
  // Subnormals lack the implicit leading 1, so they are shifted up until a 1 reaches kTop,
  // lowering the exponent by one each time to keep the value unchanged.
  while (mant != 0 && (mant & (uint64_t{1} << kTop)) == 0) {
    mant <<= 1;
    --exp;
  }
  // 60 fraction bits make 15 hex digits, so from a precision of 15 on there is nothing to round.
  // The bound also keeps `drop` at 4 or more, since a drop of 0 would make the shift by drop - 1
  // invalid.
  if (prec >= 0 && prec < kTop / 4) {
    const int drop = kTop - 4 * prec;
    const uint64_t rem = mant & ((uint64_t{1} << drop) - 1);
    const uint64_t half = uint64_t{1} << (drop - 1);
    uint64_t kept = mant >> drop;
    if (rem > half || (rem == half && (kept & 1) != 0)) ++kept;
    mant = kept << drop;
    // A carry can run into the bit above the leading 1. For 1.5 with precision 0 the remainder is
    // exactly half and `kept` is odd, so 1 becomes 2. Halving the mantissa and raising the
    // exponent gives 0x1p+01.
    if (mant >> (kTop + 1) != 0) {  // rounded up to 2.0
      mant >>= 1;
      ++exp;
    }
  }
  const std::string_view digits = upper ? kUpperHex : kLowerHex;
  if (bits >> 63) out += '-';
  out += upper ? "0X" : "0x";
  out += static_cast<char>('0' + ((mant >> kTop) & 1));
  uint64_t frac = mant << (64 - kTop);  // fraction bits at the top
  std::string tail;
  // Each turn takes the top four bits. With a negative precision the loop stops once no set bits
  // remain; otherwise it writes exactly `prec` digits, going on with zeros after the bits run out.
  for (int n = 0; prec < 0 ? frac != 0 : n < prec; ++n) {
    tail += digits[frac >> 60];
    frac <<= 4;
  }
  if (!tail.empty()) {
    out += '.';
    out += tail;
  }
  out += upper ? 'P' : 'p';
  out += exp < 0 ? '-' : '+';
  const int abs_exp = exp < 0 ? -exp : exp;
  if (abs_exp < 10) out += '0';
  out += std::to_string(abs_exp);
}

// The '#' flag on floats: always a decimal point, and %g/%x keep trailing
// zeros up to their precision (6 digits when none is given). `num` starts
// with its sign.
void ApplySharp(std::string& num, char verb, int prec) {
  int digits = 0;
  if (verb == 'v' || verb == 'g' || verb == 'G' || verb == 'x' || verb == 'X') digits = prec < 0 ? 6 : prec;
  const bool hex = verb == 'x' || verb == 'X';
  std::string tail;
  bool point = false;
  bool nonzero = false;
  for (size_t i = 1; i < num.size(); ++i) {
    const char c = num[i];
    if (c == '.') {
      point = true;
      continue;
    }
    // The exponent is set aside so that the point and the zeros go before it. In hex output 'e' is
    // an ordinary digit, and only 'p' starts the exponent.
    if (c == 'p' || c == 'P' || (!hex && (c == 'e' || c == 'E'))) {
      tail = num.substr(i);
      num.resize(i);
      break;
    }
    if (c != '0') nonzero = true;
    if (nonzero) --digits;
  }
  if (!point) {
    // For a bare 0 the loop met no nonzero digit, so the zero itself is counted here: %#g of 0
    // gives 0.00000, six digits in all.
    if (num.size() == 2 && num[1] == '0') --digits;
    num += '.';
  }
  if (digits > 0) num.append(static_cast<size_t>(digits), '0');
  num += tail;
}

void FormatFloatVerb(std::string& out, double v, char verb, const Flags& f) {
  std::string num;
  char format = verb == 'v' ? 'g' : verb == 'F' ? 'f' : verb;
  int prec = f.prec;
  // Only the e and f formats default to six digits. The others keep -1, which the hex writer takes
  // as the shortest exact form.
  if (prec < 0 && (format == 'e' || format == 'E' || format == 'f')) prec = 6;
  if (!std::isfinite(v)) {
    AppendFloat(num, v, 'g', -1);
  } else if (format == 'b') {
    AppendBinaryFloat(num, v);
  } else if (format == 'x' || format == 'X') {
    AppendHexFloat(num, v, prec, format == 'X');
  } else {
    AppendFloat(num, v, format, prec);
  }
  // From here on num[0] is always a sign character, and the code below indexes past it on that
  // basis. A '+' that was not asked for is only a marker and is left out when writing.
  if (num[0] != '-' && num[0] != '+') num.insert(num.begin(), '+');
  if (f.space && num[0] == '+' && !f.plus) num[0] = ' ';
  // Infinities and NaN are never padded with zeros. NaN drops its sign unless '+' or a space was
  // asked for, while an infinity keeps its '+'.
  if (num[1] == 'I' || num[1] == 'N') {
    if (num[1] == 'N' && !f.space && !f.plus) num.erase(0, 1);
    Flags g = f;
    g.zero = false;
    Pad(out, num, g);
    return;
  }
  if (f.sharp && verb != 'b') ApplySharp(num, verb, prec);
  if (f.plus || num[0] != '+') {
    // Zeros must go after the sign, which Pad cannot do. %08.2f of -3.14159 has the five
    // characters -3.14, so three zeros follow the minus: -0003.14.
    if (f.zero && !f.minus && f.width > static_cast<int>(num.size())) {
      out += num[0];
      out.append(static_cast<size_t>(f.width) - num.size(), '0');
      out.append(num, 1);
      return;
    }
    Pad(out, num, f);
    return;
  }
  // The marker '+' is not printed, so it is not counted against the width either: %06.2f of
  // 3.14159 gives 003.14.
  if (f.zero && !f.minus && f.width > static_cast<int>(num.size()) - 1) {
    out.append(static_cast<size_t>(f.width) - (num.size() - 1), '0');
    out.append(num, 1);
    return;
  }
  Pad(out, std::string_view(num).substr(1), f);
}

// The first `prec` runes of s; all of it when prec is negative.
std::string_view TruncateRunes(std::string_view s, int prec) {
  if (prec < 0) return s;
  size_t cut = 0;
  for (int n = 0; n < prec && cut < s.size(); ++n) {
    // An ASCII byte is a rune of its own, without decoding.
    cut += static_cast<unsigned char>(s[cut]) < 0x80 ? 1 : static_cast<size_t>(DecodeRune(s.substr(cut)).len);
  }
  return s.substr(0, cut);
}

// strconv.CanBackquote: s fits in a raw string literal unchanged.
bool CanBackquote(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    Rune r = DecodeRune(s.substr(i));
    if (r.len > 1) {
      // A BOM would vanish from view.
      if (r.cp == 0xFEFF) return false;
    } else if (r.cp == 0xFFFD || (r.cp < ' ' && r.cp != '\t') || r.cp == '`' || r.cp == 0x7F) {
      return false;
    }
    i += static_cast<size_t>(r.len);
  }
  return true;
}

void FormatString(std::string& out, std::string_view s, char verb, const Flags& f) {
  switch (verb) {
    case 'v':
    case 's': {
      Pad(out, TruncateRunes(s, f.prec), f);
      return;
    }
    case 'q': {
      // Truncation comes before quoting, so the precision counts runes of the source text, and
      // neither quotes nor escapes use it up.
      s = TruncateRunes(s, f.prec);
      std::string q;
      if (f.sharp && CanBackquote(s)) {
        q += '`';
        q += s;
        q += '`';
      } else {
        AppendQuote(q, s, f.plus);
      }
      Pad(out, q, f);
      return;
    }
    default: {  // 'x', 'X'
      std::string_view digits = verb == 'X' ? kUpperHex : kLowerHex;
      std::string h;
      size_t n = s.size();
      // For hex the precision counts bytes, unlike the runes counted for the other string verbs.
      if (f.prec >= 0 && static_cast<size_t>(f.prec) < n) n = static_cast<size_t>(f.prec);
      for (size_t i = 0; i < n; ++i) {
        if (i > 0 && f.space) h += ' ';
        // Without a space flag the prefix appears once for the whole string; with it, each byte
        // has its own. For "hi", %#x gives 0x6869 and %# x gives 0x68 0x69.
        if (f.sharp && (i == 0 || f.space)) {
          h += '0';
          h += digits[16];
        }
        auto c = static_cast<unsigned char>(s[i]);
        h += digits[c >> 4];
        h += digits[c & 15];
      }
      Pad(out, h, f);
      return;
    }
  }
}

void FormatValue(std::string& out, const Value& v, char verb, const Flags& f, int depth);

// The value inside a %!verb(type=value): as %v, with the verb's flags, but
// (as fmt calls no String method while it reports an error) a time.Month or
// time.Weekday as its number.
void AppendBadVerbValue(std::string& out, const Value& v, const Flags& f, int depth) {
  if (IsNamedInt(v)) {
    FormatInteger(out, v.AsInt(), 10, 'v', f);
  } else {
    FormatValue(out, v, 'v', f, depth + 1);
  }
}

// %!verb(type=value).
void BadVerb(std::string& out, char verb, const Value& v, const Flags& f, int depth) {
  out += "%!";
  out += verb;
  out += '(';
  if (v.kind() == Kind::kNil || v.kind() == Kind::kMissing) {
    out += "<nil>";
  } else {
    out += TypeName(v);
    out += '=';
    AppendBadVerbValue(out, v, f, depth);
  }
  out += ')';
}

// Stringer types (time.Month, time.Time) print their String() for these.
bool IsStringVerb(char verb) {
  return verb == 'v' || verb == 's' || verb == 'q' || verb == 'x' || verb == 'X';
}


// Brackets, separators and field names are never padded; the flags reach only the elements, so
// %03d of a list holding 1 and 2 gives [001 002]. A verb that does not suit an element is reported
// in that element's place.
void FormatComposite(std::string& out, const Value& v, char verb, const Flags& f, int depth) {
  Flags inner = f;
  switch (v.kind()) {
    case Kind::kList:
      out += '[';
      for (size_t i = 0; i < v.ListSize(); ++i) {
        if (i > 0) out += ' ';
        FormatValue(out, v.ListAt(i), verb, inner, depth + 1);
      }
      out += ']';
      return;
    case Kind::kMap: {
      const Map& m = v.AsMap();
      out += "map[";
      for (size_t i = 0; i < m.size(); ++i) {
        if (i > 0) out += ' ';
        // Keys go through the same verb as the values, as strings, so a numeric verb on a map
        // reports each key as a bad verb.
        FormatValue(out, Value::String(m.KeyAt(i)), verb, inner, depth + 1);
        out += ':';
        FormatValue(out, m.ValueAt(i), verb, inner, depth + 1);
      }
      out += ']';
      return;
    }
    default: {
      const RecordType& type = v.AsRecordType();
      out += '{';
      for (size_t i = 0; i < type.size(); ++i) {
        if (i > 0) out += ' ';
        if (f.plus_v) {
          out += type.field(i).name;
          out += ':';
        }
        FormatValue(out, v.RecordField(i), verb, inner, depth + 1);
      }
      out += '}';
      return;
    }
  }
}

constexpr std::string_view kGoMonthNames[] = {"January", "February", "March", "April",
                                               "May", "June", "July", "August",
                                               "September", "October", "November", "December"};

bool IsUnsignedTag(TypeTag t) {
  return t == TypeTag::kUint8 || t == TypeTag::kUint16 || t == TypeTag::kUint32 || t == TypeTag::kUint64;
}

// %#v: the value written as Go source, each scalar padded to the width.
// `iface` says its static type is interface {}, where a nil shows that type.
void AppendGoSyntax(std::string& out, const Value& v, bool iface, const Flags& f) {
  switch (v.kind()) {
    case Kind::kNil:
    case Kind::kMissing:
      // Neither precision nor padding touches the typed form of nil; only the bare <nil> takes the
      // width.
      if (iface) {
        out += "interface {}(nil)";
      } else {
        Pad(out, "<nil>", f);
      }
      return;
    case Kind::kBool:
      Pad(out, v.AsBool() ? "true" : "false", f);
      return;
    case Kind::kInt:
      if (IsUnsignedTag(TagOf(v))) {
        // AppendSprintf has cleared `sharp` for %#v, so it is set again on a copy to get the 0x
        // prefix: an unsigned 10 shows as 0xa.
        Flags hex = f;
        hex.sharp = true;
        FormatInteger(out, v.AsInt(), 16, 'x', hex);
      } else {
        FormatInteger(out, v.AsInt(), 10, 'v', f);
      }
      return;
    case Kind::kFloat:
      FormatFloatVerb(out, v.AsFloat(), 'v', f);
      return;
    case Kind::kString:
    case Kind::kHtml:
      FormatString(out, v.AsString(), 'q', f);
      return;
    case Kind::kTime: {
      // A time in "UTC" at offset 0 shows as time.UTC, as the zero time and
      // those from .UTC do; any other zone as a location by its name (the
      // data's times carry a fixed zone, not time.Local).
      const date::Time& t = v.AsTime();
      const date::Civil c = date::ToCivil(t);
      // The month indexes a twelve-entry table, so ToCivil must deliver a month from 1 to 12.
      std::string text = "time.Date(" + std::to_string(c.year) + ", time." +
                         std::string(kGoMonthNames[c.month - 1]) + ", " + std::to_string(c.day) +
                         ", " + std::to_string(c.hour) + ", " + std::to_string(c.minute) + ", " +
                         std::to_string(c.second) + ", " + std::to_string(c.nanosecond) + ", ";
      if (t.offset_seconds == 0 && t.ZoneName() == "UTC") {
        text += "time.UTC)";
      } else {
        text += "time.Location(";
        AppendQuote(text, t.ZoneName());
        text += "))";
      }
      Pad(out, text, f);
      return;
    }
    case Kind::kList: {
      out += TypeName(v);
      out += '{';
      const bool elem_iface = ValueAccess::ListElemType(v) == "interface {}";
      for (size_t i = 0; i < v.ListSize(); ++i) {
        if (i > 0) out += ", ";
        AppendGoSyntax(out, v.ListAt(i), elem_iface, f);
      }
      out += '}';
      return;
    }
    case Kind::kMap: {
      const Map& m = v.AsMap();
      out += TypeName(v);
      out += '{';
      for (size_t i = 0; i < m.size(); ++i) {
        if (i > 0) out += ", ";
        FormatString(out, m.KeyAt(i), 'q', f);
        out += ':';
        // Map values are written as interface elements, so a nil there shows its type, whereas a
        // nil record field shows as a plain <nil>.
        AppendGoSyntax(out, m.ValueAt(i), true, f);
      }
      out += '}';
      return;
    }
    case Kind::kRecord: {
      const RecordType& type = v.AsRecordType();
      out += TypeName(v);
      out += '{';
      for (size_t i = 0; i < type.size(); ++i) {
        if (i > 0) out += ", ";
        out += type.field(i).name;
        out += ':';
        AppendGoSyntax(out, v.RecordField(i), false, f);
      }
      out += '}';
      return;
    }
  }
}

// `depth` is 0 for an argument itself and greater inside a composite or an error report; it only
// decides how a nil is written. %T and %#v are handled before the switch because they apply to
// every kind.
void FormatValue(std::string& out, const Value& v, char verb, const Flags& f, int depth) {
  if (verb == 'T') {
    if (v.kind() == Kind::kNil || v.kind() == Kind::kMissing) {
      Pad(out, "<nil>", f);  // no precision here, as in Go
      return;
    }
    FormatString(out, TypeName(v), 's', f);
    return;
  }
  if (verb == 'v' && f.sharp_v) {
    AppendGoSyntax(out, v, false, f);
    return;
  }
  switch (v.kind()) {
    case Kind::kNil:
    case Kind::kMissing:
      if (depth > 0) {
        out += "<nil>";  // a nil inside a list or map: never padded, any verb
      } else if (verb == 'v') {
        Pad(out, "<nil>", f);
      } else {
        BadVerb(out, verb, v, f, depth);
      }
      return;
    case Kind::kBool:
      if (verb == 't' || verb == 'v') {
        Pad(out, v.AsBool() ? "true" : "false", f);
      } else {
        BadVerb(out, verb, v, f, depth);
      }
      return;
    case Kind::kInt: {
      // Named integers use their printed name only for the string verbs; %d and the other integer
      // verbs still see the number.
      if (IsNamedInt(v) && IsStringVerb(verb)) {
        std::string name;
        AppendPrint(name, v);
        FormatString(out, name, verb, f);
        return;
      }
      int64_t i = v.AsInt();
      switch (verb) {
        case 'v':
        case 'd': FormatInteger(out, i, 10, verb, f); return;
        case 'b': FormatInteger(out, i, 2, verb, f); return;
        case 'o':
        case 'O': FormatInteger(out, i, 8, verb, f); return;
        case 'x':
        case 'X': FormatInteger(out, i, 16, verb, f); return;
        case 'c': {
          std::string s;
          // Values outside the Unicode range, negatives included, become U+FFFD before the
          // narrowing cast, which could otherwise turn them into some unrelated character.
          AppendRune(s, i < 0 || i > 0x10FFFF ? 0xFFFD : static_cast<char32_t>(i));
          Pad(out, s, f);
          return;
        }
        case 'q': {
          std::string s;
          AppendQuoteRune(s, i < 0 || i > 0x10FFFF ? 0xFFFD : static_cast<char32_t>(i), f.plus);
          Pad(out, s, f);
          return;
        }
        case 'U': {
          // At least 4 digits (or the precision); never zero padded.
          std::string hex;
          // A negative number is shown as its 64-bit two's complement, so -1 gives U+ followed by
          // sixteen F digits.
          const uint64_t u = static_cast<uint64_t>(i);
          for (uint64_t w = u; w > 0; w /= 16) hex += kUpperHex[w % 16];
          const size_t min_digits = f.prec > 4 ? static_cast<size_t>(f.prec) : 4;
          while (hex.size() < min_digits) hex += '0';
          std::reverse(hex.begin(), hex.end());
          std::string s = "U+" + hex;
          // The range test comes first so the cast cannot cut a large value down to a printable
          // one. %#U of 65 gives U+0041 'A'.
          if (f.sharp && u <= 0x10FFFF && IsPrintRune(static_cast<char32_t>(u))) {
            s += " '";
            AppendRune(s, static_cast<char32_t>(u));
            s += '\'';
          }
          Flags g = f;
          g.zero = false;
          Pad(out, s, g);
          return;
        }
        default:
          BadVerb(out, verb, v, f, depth);
          return;
      }
    }
    case Kind::kFloat:
      switch (verb) {
        case 'v': case 'e': case 'E': case 'f': case 'F': case 'g': case 'G':
        case 'x': case 'X': case 'b':
          FormatFloatVerb(out, v.AsFloat(), verb, f);
          return;
        default:
          BadVerb(out, verb, v, f, depth);
          return;
      }
    case Kind::kString:
    case Kind::kHtml:
      if (IsStringVerb(verb)) {
        FormatString(out, v.AsString(), verb, f);
      } else {
        BadVerb(out, verb, v, f, depth);
      }
      return;
    case Kind::kTime:
      if (IsStringVerb(verb)) {
        FormatString(out, date::ToString(v.AsTime()), verb, f);
      } else {
        BadVerb(out, verb, v, f, depth);
      }
      return;
    case Kind::kList:
    case Kind::kMap:
    case Kind::kRecord:
      FormatComposite(out, v, verb, f, depth);
      return;
  }
}

bool IsTextKind(const Value& v) { return v.kind() == Kind::kString || v.kind() == Kind::kHtml; }

}  // namespace

void AppendSprintf(std::string& out, std::string_view format, const Value* args, size_t n) {
  // Cursor to the next argument. Verbs and '*' advance it and an explicit index moves it, after
  // which later verbs carry on from the new place.
  size_t arg = 0;
  size_t i = 0;
  bool reordered = false;  // an explicit [n] index was used: no EXTRA report
  while (i < format.size()) {
    size_t pct = format.find('%', i);
    if (pct == std::string_view::npos) {
      out.append(format.substr(i));
      break;
    }
    out.append(format.substr(i, pct - i));
    i = pct + 1;
    Flags f;
    for (; i < format.size(); ++i) {
      char c = format[i];
      // '-' beats '0' in either order: it clears a zero flag already seen and blocks one that
      // comes later.
      if (c == '-') { f.minus = true; f.zero = false; }
      else if (c == '+') f.plus = true;
      else if (c == '#') f.sharp = true;
      else if (c == ' ') f.space = true;
      else if (c == '0') f.zero = !f.minus;
      else break;
    }
    auto read_number = [&](int& into) {
      if (i < format.size() && format[i] == '*') {
        ++i;
        // A '*' takes its number from the next argument. A negative width means left alignment, so
        // %*d with -5 and 42 prints 42 and three spaces. A negative precision is rejected instead.
        if (arg < n && args[arg].kind() == Kind::kInt) {
          int64_t w = args[arg++].AsInt();
          if (w < 0 && &into == &f.width) {
            f.minus = true;
            f.zero = false;
            w = -w;
          }
          if (w > 1000000 || w < 0) return false;
          into = static_cast<int>(w);
          return true;
        }
        // An argument of the wrong kind is still consumed, so the verb does not pick it up as its
        // value.
        if (arg < n) ++arg;
        return false;
      }
      int v = -1;
      while (i < format.size() && format[i] >= '0' && format[i] <= '9') {
        v = (v < 0 ? 0 : v) * 10 + (format[i] - '0');
        // Checking after each digit keeps the product far from int overflow and bounds the padding
        // a format can request.
        if (v > 1000000) return false;
        ++i;
      }
      into = v;
      return true;
    };
    // An explicit argument index [n] (1-based) may come before a '*' width,
    // a '*' precision and the verb; a bad one makes the verb BADINDEX.
    bool good_index = true;
    // True while an index has been read but not yet used by a '*'. Such an index belongs to the
    // verb, so a literal width or a '.' after it makes the index bad.
    bool after_index = false;
    auto arg_index = [&]() {
      after_index = false;
      if (i >= format.size() || format[i] != '[') return;
      reordered = true;
      const size_t close = format.find(']', i + 1);
      if (close == std::string_view::npos) {
        good_index = false;
        ++i;
        return;
      }
      std::string_view digits = format.substr(i + 1, close - i - 1);
      i = close + 1;
      size_t index = 0;
      // Seven digits at most keep the sum below from overflowing.
      bool ok = !digits.empty() && digits.size() <= 7;
      for (char c : digits) {
        if (c < '0' || c > '9') ok = false;
        else index = index * 10 + static_cast<size_t>(c - '0');
      }
      if (!ok) {
        good_index = false;
        return;
      }
      after_index = true;
      if (index < 1 || index > n) {
        good_index = false;
        return;
      }
      arg = index - 1;
    };
    arg_index();
    const bool width_star = i < format.size() && format[i] == '*';
    if (!read_number(f.width)) out += "%!(BADWIDTH)";
    if (!width_star && after_index && f.width >= 0) good_index = false;
    // The '*' has used up the index, so the verb may have one of its own. With 7 and 3, %[2]*[1]d
    // reads the width 3 from the second argument, then goes back to the first and prints 7 after
    // two spaces.
    if (width_star) after_index = false;
    if (i < format.size() && format[i] == '.') {
      ++i;
      if (after_index) good_index = false;
      arg_index();
      const bool prec_star = i < format.size() && format[i] == '*';
      if (!read_number(f.prec)) {
        out += "%!(BADPREC)";
      } else if (f.prec < 0) {
        // A '.' with no digits after it means precision 0, not an absent one.
        f.prec = 0;
      }
      if (prec_star) after_index = false;
    }
    if (!after_index) arg_index();
    if (i >= format.size()) {
      out += "%!(NOVERB)";
      break;
    }
    Rune r = DecodeRune(format.substr(i));
    i += r.len;
    // Tested ahead of the index and argument checks, so %% prints a percent sign even when no
    // arguments are left, and consumes none.
    if (r.cp == '%') {
      out += '%';
      continue;
    }
    // The '?' is only a filler: verbs outside ASCII are reported below and never reach
    // FormatValue.
    char verb = r.cp < 0x80 ? static_cast<char>(r.cp) : '?';
    if (!good_index) {
      out += "%!";
      out.append(format.substr(i - r.len, r.len));
      out += "(BADINDEX)";
      continue;
    }
    if (arg >= n) {
      out += "%!";
      out.append(format.substr(i - r.len, r.len));
      out += "(MISSING)";
      continue;
    }
    if (r.cp >= 0x80) {
      out += "%!";
      out.append(format.substr(i - r.len, r.len));
      out += '(';
      out += TypeName(args[arg]);
      out += '=';
      if (IsNamedInt(args[arg])) {
        AppendBadVerbValue(out, args[arg], Flags{}, 0);
      } else {
        AppendPrint(out, args[arg]);
      }
      out += ')';
      ++arg;
      continue;
    }
    // Moving the flag keeps %+v from also putting plus signs on numbers: 5 stays 5, while records
    // gain their field names.
    if (verb == 'v' && f.plus) {
      f.plus = false;
      f.plus_v = true;
    }
    if (verb == 'v' && f.sharp) {
      f.sharp = false;
      f.sharp_v = true;
    }
    FormatValue(out, args[arg++], verb, f, 0);
  }
  // Leftover arguments are listed only when they were taken strictly in order, since with explicit
  // indexes skipping some may be intended.
  if (!reordered && arg < n) {
    out += "%!(EXTRA ";
    for (size_t k = arg; k < n; ++k) {
      if (k > arg) out += ", ";
      if (args[k].kind() == Kind::kNil || args[k].kind() == Kind::kMissing) {
        out += "<nil>";
        continue;
      }
      out += TypeName(args[k]);
      out += '=';
      AppendPrint(out, args[k]);
    }
    out += ')';
  }
}

// Shortcut for a single text argument under %s or %.Ns, giving the same text as AppendSprintf
// without building a string. `result` views the argument's own text, so that text must outlive it.
// On false, `result` is left untouched and the caller needs the full formatter; widths, flags and
// a bare '.' all end up there.
bool SprintfPrefix(std::string_view format, const Value& arg, std::string_view& result) {
  if (arg.kind() != Kind::kString && arg.kind() != Kind::kHtml) return false;
  if (format.size() < 2 || format.front() != '%' || format.back() != 's') return false;
  const std::string_view precision = format.substr(1, format.size() - 2);
  int prec = -1;
  if (!precision.empty()) {
    // A precision of up to six digits, within the limit AppendSprintf takes.
    if (precision.size() < 2 || precision.size() > 7 || precision[0] != '.') return false;
    prec = 0;
    for (char c : precision.substr(1)) {
      if (c < '0' || c > '9') return false;
      prec = prec * 10 + (c - '0');
    }
  }
  result = TruncateRunes(arg.AsString(), prec);
  return true;
}

void AppendSprint(std::string& out, const Value* args, size_t n) {
  for (size_t k = 0; k < n; ++k) {
    // A space goes only between two neighbours that are both not text: 1, 2, "a", 3 gives 1 2a3.
    if (k > 0 && !IsTextKind(args[k]) && !IsTextKind(args[k - 1])) out += ' ';
    const Value& v = args[k];
    // A missing value is printed as nil, so it looks the same as an explicit nil.
    AppendPrint(out, v.kind() == Kind::kMissing ? Value::Nil() : v);
  }
}

// Unlike AppendSprint, puts a space between all operands, text included, and ends with a newline
// even when there are none.
void AppendSprintln(std::string& out, const Value* args, size_t n) {
  for (size_t k = 0; k < n; ++k) {
    if (k > 0) out += ' ';
    const Value& v = args[k];
    AppendPrint(out, v.kind() == Kind::kMissing ? Value::Nil() : v);
  }
  out += '\n';
}

}  // namespace tmpl::detail
