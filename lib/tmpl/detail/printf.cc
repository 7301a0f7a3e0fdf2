/*
 * Formats template values by Go's printf rules, appending to the caller's string. AppendSprintf
 * scans the format once, gathers flags, width and precision for a verb, and hands the next
 * argument to FormatValue, which picks a formatter by the value's kind. Lists, maps and records go
 * through FormatComposite, which calls FormatValue again for their parts; the number and string
 * formatters build their text first and then pad it. Mistakes in a format are written into the
 * text as %!... notes, since there is no error to return. AppendSprint and AppendSprintln take no
 * format and lean on AppendPrint.
 */
#include "tmpl/detail/printf.h"

#include <algorithm>
#include <cstdint>

#include "tmpl/detail/print.h"
#include "tmpl/detail/quote.h"

namespace tmpl::detail {
namespace {

constexpr std::string_view kLowerHex = "0123456789abcdefx";
constexpr std::string_view kUpperHex = "0123456789ABCDEFX";

struct Flags {
  bool minus = false, plus = false, sharp = false, space = false, zero = false;
  bool plus_v = false;  // %+v: field names in records
  // -1 means not given, which differs from an explicit 0: %.0d prints nothing for 0, %d prints
  // "0".
  int width = -1;
  int prec = -1;
};

size_t RuneCount(std::string_view s) {
  size_t n = 0;
  for (size_t i = 0; i < s.size(); i += DecodeRune(s.substr(i)).len) ++n;
  return n;
}

// Writes `s` padded to the width: spaces (or zeros) on the left, or spaces on
// the right with '-'.
void Pad(std::string& out, std::string_view s, const Flags& f) {
  // Width counts code points, not bytes: a two-byte "é" in %3s still gets two spaces.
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

void FormatInteger(std::string& out, int64_t v, int base, char verb, const Flags& f) {
  bool neg = v < 0;
  // Negating in unsigned arithmetic keeps the lowest int64 right: its magnitude, 2^63, does not
  // fit in int64_t.
  uint64_t u = neg ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
  std::string_view digits = verb == 'X' ? kUpperHex : kLowerHex;
  std::string num;
  for (; u > 0; u /= static_cast<uint64_t>(base)) num += digits[u % static_cast<uint64_t>(base)];
  int prec = f.prec;
  bool zero_pad = false;
  // Zero padding is done as a precision so that the zeros land between sign and digits: %06d of
  // -42 gives prec 5, digits 00042 and "-00042". An explicit precision wins: %08.3d of 7 gives
  // five spaces and "007".
  if (prec < 0 && f.zero && !f.minus && f.width > 0) {
    prec = f.width;
    if (neg || f.plus || f.space) --prec;
    zero_pad = true;
  }
  if (prec < 0) prec = 1;
  if (f.prec == 0 && v == 0) prec = 0;
  std::string_view prefix;
  if (f.sharp) {
    if (base == 16) prefix = verb == 'X' ? "0X" : "0x";
    else if (base == 2) prefix = "0b";
    else if (base == 8 && (num.empty() || num.back() != '0')) prefix = "0";
  }
  if (verb == 'O') prefix = "0o";
  if (zero_pad) prec -= static_cast<int>(prefix.size());
  while (static_cast<int>(num.size()) < prec) num += '0';
  std::reverse(num.begin(), num.end());  // built least significant digit first
  std::string s;
  if (neg) s += '-';
  else if (f.plus) s += '+';
  else if (f.space) s += ' ';
  s += prefix;
  s += num;
  Flags g = f;
  // Any zeros wanted are among the digits by now; with the flag left on, Pad would put more before
  // the sign.
  g.zero = false;
  Pad(out, s, g);
}

void FormatFloatVerb(std::string& out, double v, char verb, const Flags& f) {
  std::string num;
  char format = verb == 'v' ? 'g' : verb == 'F' ? 'f' : verb;
  int prec = f.prec;
  if (prec < 0 && (format == 'e' || format == 'E' || format == 'f')) prec = 6;
  AppendFloat(num, v, format, prec);
  // From here num[0] is a sign in every case, which the tests on num[1] and the sign handling
  // below rely on.
  if (num[0] != '-' && num[0] != '+') num.insert(num.begin(), '+');
  if (f.space && num[0] == '+' && !f.plus) num[0] = ' ';
  // Inf and NaN are padded with spaces even under the zero flag. NaN drops its sign unless a plus
  // or space flag asked for one; Inf keeps it.
  if (num[1] == 'I' || num[1] == 'N') {
    if (num[1] == 'N' && !f.space && !f.plus) num.erase(0, 1);
    Flags g = f;
    g.zero = false;
    Pad(out, num, g);
    return;
  }
  if (f.plus || num[0] != '+') {
    // The sign goes out ahead of the zeros: for %+08.2f of 3.14159 num is "+3.14", so this writes
    // the plus, three zeros and 3.14, giving "+0003.14".
    if (f.zero && !f.minus && f.width > static_cast<int>(num.size())) {
      out += num[0];
      out.append(static_cast<size_t>(f.width) - num.size(), '0');
      out.append(num, 1);
      return;
    }
    Pad(out, num, f);
    return;
  }
  // The plus was not asked for, so it is left out of the length: %08.2f of 3.14159 is four zeros
  // and "3.14".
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
    cut += static_cast<size_t>(DecodeRune(s.substr(cut)).len);
  }
  return s.substr(0, cut);
}

// strconv.CanBackquote: s fits in a raw string literal unchanged.
bool CanBackquote(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    Rune r = DecodeRune(s.substr(i));
    // Length 1 with U+FFFD marks an invalid byte; a real U+FFFD takes three bytes and is allowed.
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
      // Cut before quoting, so the precision counts characters of the text, not quotes or escapes:
      // %.3q of hello gives "hel" with its quotes.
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
      // For hex the precision counts bytes, not code points as in the other cases.
      if (f.prec >= 0 && static_cast<size_t>(f.prec) < n) n = static_cast<size_t>(f.prec);
      for (size_t i = 0; i < n; ++i) {
        if (i > 0 && f.space) h += ' ';
        // One prefix for the whole string, or one per byte when spaces part them: "hi" is 0x6869
        // with "%#x" and 0x68 0x69 with "% #x".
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

void BadVerb(std::string& out, char verb, const Value& v) {
  out += "%!";
  out += verb;
  out += '(';
  if (v.kind() == Kind::kNil || v.kind() == Kind::kMissing) {
    out += "<nil>";
  } else {
    out += TypeName(v);
    out += '=';
    AppendPrint(out, v);
  }
  out += ')';
}

// Stringer types (time.Month, time.Time) print their String() for these.
bool IsStringVerb(char verb) {
  return verb == 'v' || verb == 's' || verb == 'q' || verb == 'x' || verb == 'X';
}

void FormatValue(std::string& out, const Value& v, char verb, const Flags& f, int depth);

void FormatComposite(std::string& out, const Value& v, char verb, const Flags& f, int depth) {
  // The flags apply to each element, not to the bracketed whole: %03d of a list of 1 and 2 gives
  // [001 002].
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
        // Keys are formatted as strings with the same verb, so %d reports each key as a bad verb
        // even when the values are integers.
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

void FormatValue(std::string& out, const Value& v, char verb, const Flags& f, int depth) {
  if (verb == 'T') {
    FormatString(out, v.kind() == Kind::kNil || v.kind() == Kind::kMissing ? "<nil>" : TypeName(v), 's', f);
    return;
  }
  switch (v.kind()) {
    case Kind::kNil:
    case Kind::kMissing:
      if (verb == 'v') {
        Pad(out, "<nil>", f);
      } else {
        BadVerb(out, verb, v);
      }
      return;
    case Kind::kBool:
      if (verb == 't' || verb == 'v') {
        Pad(out, v.AsBool() ? "true" : "false", f);
      } else {
        BadVerb(out, verb, v);
      }
      return;
    case Kind::kInt: {
      if (v.IsMonth() && IsStringVerb(verb)) {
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
          // The range test comes before the cast, which would keep only the low 32 bits:
          // 0x100000041 would turn into "A".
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
          std::string hex;
          // Digits come lowest first, are filled up to four and then reversed: 65 gives "14",
          // "1400" and "0041", printed as U+0041.
          for (uint64_t u = static_cast<uint64_t>(i); u > 0; u /= 16) hex += kUpperHex[u % 16];
          while (hex.size() < 4) hex += '0';
          std::reverse(hex.begin(), hex.end());
          std::string s = "U+" + hex;
          Pad(out, s, f);
          return;
        }
        default:
          BadVerb(out, verb, v);
          return;
      }
    }
    case Kind::kFloat:
      switch (verb) {
        case 'v': case 'e': case 'E': case 'f': case 'F': case 'g': case 'G':
          FormatFloatVerb(out, v.AsFloat(), verb, f);
          return;
        default:
          BadVerb(out, verb, v);
          return;
      }
    case Kind::kString:
    case Kind::kHtml:
      if (IsStringVerb(verb)) {
        FormatString(out, v.AsString(), verb, f);
      } else {
        BadVerb(out, verb, v);
      }
      return;
    case Kind::kTime:
      if (IsStringVerb(verb)) {
        FormatString(out, date::ToString(v.AsTime()), verb, f);
      } else {
        BadVerb(out, verb, v);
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
  size_t arg = 0;
  size_t i = 0;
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
      if (c == '-') { f.minus = true; f.zero = false; }
      else if (c == '+') f.plus = true;
      else if (c == '#') f.sharp = true;
      else if (c == ' ') f.space = true;
      else if (c == '0') f.zero = !f.minus;
      else break;
    }
    // Reads a width or precision, from digits or, for '*', from the next argument. Finding no
    // digits stores -1 and is not an error. On false the field keeps its old value, and the caller
    // writes a BAD note and carries on.
    auto read_number = [&](int& into) {
      if (i < format.size() && format[i] == '*') {
        ++i;
        if (arg < n && args[arg].kind() == Kind::kInt) {
          int64_t w = args[arg++].AsInt();
          // A negative '*' width means left-justify: -5 acts as the '-' flag with width 5. A
          // negative precision has no such meaning and fails the range test.
          if (w < 0 && &into == &f.width) {
            f.minus = true;
            f.zero = false;
            w = -w;
          }
          if (w > 1000000 || w < 0) return false;
          into = static_cast<int>(w);
          return true;
        }
        // The unfit argument is used up all the same, so the verb takes the one after it. This may
        // push arg past n, which is why later tests compare with >= and <.
        ++arg;
        return false;
      }
      int v = -1;
      while (i < format.size() && format[i] >= '0' && format[i] <= '9') {
        v = (v < 0 ? 0 : v) * 10 + (format[i] - '0');
        if (v > 1000000) return false;
        ++i;
      }
      into = v;
      return true;
    };
    if (!read_number(f.width)) out += "%!(BADWIDTH)";
    if (i < format.size() && format[i] == '.') {
      ++i;
      // A dot without digits means precision 0, so %.f equals %.0f.
      if (!read_number(f.prec)) {
        out += "%!(BADPREC)";
      } else if (f.prec < 0) {
        f.prec = 0;
      }
    }
    if (i >= format.size()) {
      out += "%!(NOVERB)";
      break;
    }
    Rune r = DecodeRune(format.substr(i));
    i += r.len;
    if (r.cp == '%') {
      out += '%';
      continue;
    }
    char verb = r.cp < 0x80 ? static_cast<char>(r.cp) : '?';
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
      AppendPrint(out, args[arg]);
      out += ')';
      ++arg;
      continue;
    }
    // The plus moves to a flag of its own so that numbers gain no sign: %+v adds field names in
    // records but prints 5 as "5".
    if (verb == 'v' && f.plus) {
      f.plus = false;
      f.plus_v = true;
    }
    FormatValue(out, args[arg++], verb, f, 0);
  }
  // Arguments no verb took are listed at the end: "%d" with 1 and nil gives 1%!(EXTRA <nil>).
  if (arg < n) {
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

void AppendSprint(std::string& out, const Value* args, size_t n) {
  for (size_t k = 0; k < n; ++k) {
    // A space goes only between two operands that are both not text: 1, 2, "a", 3 prints as "1
    // 2a3".
    if (k > 0 && !IsTextKind(args[k]) && !IsTextKind(args[k - 1])) out += ' ';
    const Value& v = args[k];
    AppendPrint(out, v.kind() == Kind::kMissing ? Value::Nil() : v);
  }
}

void AppendSprintln(std::string& out, const Value* args, size_t n) {
  for (size_t k = 0; k < n; ++k) {
    // Unlike in AppendSprint, text operands are spaced too; with no operands the newline alone is
    // written.
    if (k > 0) out += ' ';
    const Value& v = args[k];
    AppendPrint(out, v.kind() == Kind::kMissing ? Value::Nil() : v);
  }
  out += '\n';
}

}  // namespace tmpl::detail
