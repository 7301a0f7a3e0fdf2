#include "tmpl/detail/escape/escapers.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "date/date.h"
#include "text/text.h"
#include "tmpl/detail/escape/text.h"
#include "tmpl/detail/escape/transition.h"
#include "tmpl/detail/print/print.h"

namespace tmpl::detail::escape {
namespace {

using Table = std::array<std::string_view, 128>;

constexpr std::string_view kHexDigits = text::kLowerHexDigits;

// Entries are indexed by ASCII byte, and an empty entry means the byte passes through. Without
// with_amp the '&' is left alone, so an entity already in the text, such as "&lt;", does not
// become "&amp;lt;".
constexpr Table MakeHtmlTable(bool with_amp) {
  Table t{};
  t[0] = "\uFFFD";
  t['"'] = "&#34;";
  if (with_amp) t['&'] = "&amp;";
  t['\''] = "&#39;";
  t['+'] = "&#43;";
  t['<'] = "&lt;";
  t['>'] = "&gt;";
  return t;
}

// An unquoted attribute value ends at whitespace or '>', so this table replaces whitespace as well
// as the quotes and brackets. '=' and '`' are included because parsers may treat them specially in
// such a value.
constexpr Table MakeNospaceTable(bool with_amp) {
  Table t{};
  t[0] = "&#xfffd;";
  t['\t'] = "&#9;";
  t['\n'] = "&#10;";
  t['\v'] = "&#11;";
  t['\f'] = "&#12;";
  t['\r'] = "&#13;";
  t[' '] = "&#32;";
  t['"'] = "&#34;";
  if (with_amp) t['&'] = "&amp;";
  t['\''] = "&#39;";
  t['+'] = "&#43;";
  t['<'] = "&lt;";
  t['='] = "&#61;";
  t['>'] = "&gt;";
  t['`'] = "&#96;";
  return t;
}

// The bytes that stop a scan over text that stays as it is, and a
// superset of them that 16 bytes are tested against at once: the bytes up
// to `low_max` (when `low`), eight more, and (when `high`) every non-ASCII
// one. A set that needs more than eight others is scanned a byte at a time.
struct StopSet {
  static constexpr size_t kExact = 8;
  std::array<bool, 256> stop;
  bool vector = false;
  bool low = false;
  bool high = false;
  unsigned char low_max = 0;
  alignas(16) unsigned char exact[kExact][16] = {};

  constexpr bool operator[](size_t c) const { return stop[c]; }
};

constexpr StopSet MakeStopSet(const std::array<bool, 256>& stop) {
  StopSet t{stop};
  for (size_t c = 0; c <= 0x20; ++c) {
    if (stop[c]) {
      t.low = true;
      t.low_max = static_cast<unsigned char>(c);
    }
  }
  for (size_t c = 0x80; c < 256; ++c) t.high = t.high || stop[c];
  unsigned char exact[StopSet::kExact] = {};
  size_t n = 0;
  for (size_t c = static_cast<size_t>(t.low_max) + 1; c < 0x80; ++c) {
    if (!stop[c]) continue;
    if (n == StopSet::kExact) return t;
    exact[n++] = static_cast<unsigned char>(c);
  }
  // Unused places repeat a stop: a superset is all the test needs.
  for (size_t k = n; k < StopSet::kExact; ++k) exact[k] = n > 0 ? exact[0] : t.low_max;
  for (size_t k = 0; k < StopSet::kExact; ++k) {
    for (size_t j = 0; j < 16; ++j) t.exact[k][j] = exact[k];
  }
  t.vector = true;
  return t;
}

// A replacement table with the bytes that stop a scan over text that stays
// as it is: the ASCII bytes with a replacement and the chosen non-ASCII
// ones. The escapers copy runs between stops at once.
struct ScanTable {
  Table repl;
  StopSet stop;
};

constexpr ScanTable MakeScanTable(const Table& repl, bool all_non_ascii,
                                  std::string_view non_ascii_stops = "") {
  std::array<bool, 256> stop{};
  for (size_t c = 0; c < 256; ++c) stop[c] = c < 128 ? !repl[c].empty() : all_non_ascii;
  for (char c : non_ascii_stops) stop[static_cast<unsigned char>(c)] = true;
  return ScanTable{repl, MakeStopSet(stop)};
}

// Index of the first stop byte at or after i, or s.size().
[[gnu::always_inline]] inline size_t SkipSafe(std::string_view s, size_t i, const StopSet& stop) {
  const size_t n = s.size();
  auto at = [&](size_t k) { return stop[static_cast<unsigned char>(s[k])]; };
#if defined(__SSE2__)
  // Sixteen bytes a step over text that has few stops (titles, summaries);
  // a byte the superset finds is looked up before it counts.
  if (stop.vector) {
    const __m128i low_max = _mm_set1_epi8(static_cast<char>(stop.low_max));
    for (; i + 16 <= n; i += 16) {
      const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + i));
      __m128i hit = _mm_setzero_si128();
      for (size_t k = 0; k < StopSet::kExact; ++k) {
        hit = _mm_or_si128(
            hit, _mm_cmpeq_epi8(x, _mm_load_si128(reinterpret_cast<const __m128i*>(stop.exact[k]))));
      }
      if (stop.low) hit = _mm_or_si128(hit, _mm_cmpeq_epi8(_mm_min_epu8(x, low_max), x));
      unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(hit));
      if (stop.high) mask |= static_cast<unsigned>(_mm_movemask_epi8(x));
      for (; mask != 0; mask &= mask - 1) {
        const size_t k = i + static_cast<size_t>(__builtin_ctz(mask));
        if (at(k)) return k;
      }
    }
  }
#endif
  // Four bytes a step: one branch where a byte at a time takes four (a sum,
  // not ||, so the four tests need no branches of their own).
  while (i + 4 <= n && (at(i) + at(i + 1) + at(i + 2) + at(i + 3)) == 0) i += 4;
  while (i < n && !at(i)) ++i;
  return i;
}

// Non-ASCII bytes are not stops here, so UTF-8 text is copied unchanged and never decoded.
constexpr ScanTable kHtmlTable = MakeScanTable(MakeHtmlTable(true), false);
// For HTML whose entities are already escaped.
constexpr ScanTable kHtmlNormTable = MakeScanTable(MakeHtmlTable(false), false);
// Unquoted values also look at every non-ASCII rune (see ReplaceHtml).
constexpr ScanTable kNospaceTable = MakeScanTable(MakeNospaceTable(true), true);
constexpr ScanTable kNospaceNormTable = MakeScanTable(MakeNospaceTable(false), true);

// Writes s with each ASCII byte that has an entry in `table` replaced. Where
// the table stops at non-ASCII bytes, the noncharacters that some parsers
// reject in unquoted values (invalid bytes among them) become numeric
// references.
void ReplaceHtml(std::string& out, std::string_view s, const ScanTable& table) {
  // Everything before `written` is already in `out`, escaped; the bytes from `written` to i are
  // checked but still to be copied. The loops below that replace bytes keep the same rule.
  size_t written = 0;
  for (size_t i = SkipSafe(s, 0, table.stop); i < s.size(); i = SkipSafe(s, i, table.stop)) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      out.append(s.data() + written, i - written);
      out.append(table.repl[c]);
      written = ++i;
      continue;
    }
    auto [r, w] = DecodeRune(s.substr(i));
    // U+FFFD lies in the second range, so a replacement character that was really in the text also
    // comes out as "&#xfffd;".
    if ((r >= 0xFDD0 && r <= 0xFDEF) || (r >= 0xFFF0 && r <= 0xFFFF)) {
      out.append(s.data() + written, i - written);
      // The largest rune that gets here is U+FFFF, written "&#xffff;", so 8 characters and the
      // terminator fit in the buffer.
      char buf[16];
      int n = std::snprintf(buf, sizeof buf, "&#x%x;", static_cast<unsigned>(r));
      out.append(buf, static_cast<size_t>(n));
      written = i + w;
    }
    // For a rune that is kept, `written` does not move, so its bytes go out with the next run.
    // After a replacement, both positions end up just past the rune.
    i += w;
  }
  out.append(s.data() + written, s.size() - written);
}

// The three JavaScript contexts share the control characters and HTML specials; the flags add what
// is special in a regexp or a template literal. Unicode escapes are used for quotes because they
// hold inside either kind of quote and contain no HTML special.
constexpr Table MakeJsStrTable(bool regexp, bool tmpl_lit) {
  Table t{};
  t[0] = "\\u0000";
  t[1] = "\\u0001"; t[2] = "\\u0002"; t[3] = "\\u0003"; t[4] = "\\u0004";
  t[5] = "\\u0005"; t[6] = "\\u0006"; t[7] = "\\u0007"; t[8] = "\\u0008";
  t['\t'] = "\\t";
  t['\n'] = "\\n";
  t['\v'] = "\\u000b";
  t['\f'] = "\\f";
  t['\r'] = "\\r";
  t[0x0e] = "\\u000e"; t[0x0f] = "\\u000f"; t[0x10] = "\\u0010"; t[0x11] = "\\u0011";
  t[0x12] = "\\u0012"; t[0x13] = "\\u0013"; t[0x14] = "\\u0014"; t[0x15] = "\\u0015";
  t[0x16] = "\\u0016"; t[0x17] = "\\u0017"; t[0x18] = "\\u0018"; t[0x19] = "\\u0019";
  t[0x1a] = "\\u001a"; t[0x1b] = "\\u001b"; t[0x1c] = "\\u001c"; t[0x1d] = "\\u001d";
  t[0x1e] = "\\u001e"; t[0x1f] = "\\u001f";
  // HTML specials as escapes, so the text also fits in attributes.
  t['"'] = "\\u0022";
  if (!regexp) t['`'] = "\\u0060";
  t['&'] = "\\u0026";
  t['\''] = "\\u0027";
  t['+'] = "\\u002b";
  // In a regexp literal a bare slash would end the pattern; in strings the escape still reads as a
  // plain slash.
  t['/'] = "\\/";
  t['<'] = "\\u003c";
  t['>'] = "\\u003e";
  t['\\'] = "\\\\";
  if (tmpl_lit) {
    // Keep "${" from opening a substitution.
    t['$'] = "\\u0024";
    // Braces are replaced as well as the dollar sign, so a value that starts with "{" cannot
    // complete a "$" standing just before it in the template text.
    t['{'] = "\\u007b";
    t['}'] = "\\u007d";
  }
  if (regexp) {
    t['$'] = "\\$";
    t['('] = "\\(";
    t[')'] = "\\)";
    t['*'] = "\\*";
    t['-'] = "\\-";
    t['.'] = "\\.";
    t['?'] = "\\?";
    t['['] = "\\[";
    t[']'] = "\\]";
    t['^'] = "\\^";
    t['{'] = "\\{";
    t['|'] = "\\|";
    t['}'] = "\\}";
  }
  return t;
}

// 0xE2 leads U+2028 and U+2029, line terminators in JS.
constexpr ScanTable kJsStrTable = MakeScanTable(MakeJsStrTable(false, false), false, "\xe2");
constexpr ScanTable kJsTmplLitTable = MakeScanTable(MakeJsStrTable(false, true), false, "\xe2");
constexpr ScanTable kJsRegexpTable = MakeScanTable(MakeJsStrTable(true, false), false, "\xe2");

// Stops can be false alarms here, because 0xE2 also leads many ordinary runes. The euro sign, E2
// 82 AC, stops the scan, matches neither separator, leaves `repl` empty and moves i by one byte;
// its bytes are then copied with the run around them.
void ReplaceJs(std::string& out, std::string_view s, const ScanTable& table) {
  size_t written = 0;
  for (size_t i = SkipSafe(s, 0, table.stop); i < s.size(); i = SkipSafe(s, i, table.stop)) {
    auto c = static_cast<unsigned char>(s[i]);
    std::string_view repl;
    size_t w = 1;
    if (c < 0x80) {
      repl = table.repl[c];
    } else if (s.compare(i, 3, "\u2028") == 0) {
      repl = "\\u2028";
      // Both separators take three bytes in UTF-8, so all three must be skipped or their tail
      // would be copied after the escape.
      w = 3;
    } else if (s.compare(i, 3, "\u2029") == 0) {
      repl = "\\u2029";
      w = 3;
    }
    if (!repl.empty()) {
      out.append(s.data() + written, i - written);
      out.append(repl);
      written = i + w;
    }
    i += w;
  }
  out.append(s.data() + written, s.size() - written);
}

// The hex escapes have no fixed width, so what follows one can change its meaning. EscapeCss deals
// with that by adding a space where needed; use of this table without that step would garble text.
constexpr Table MakeCssTable() {
  Table t{};
  t[0] = "\\0";
  t['\t'] = "\\9";
  t['\n'] = "\\a";
  t['\f'] = "\\c";
  t['\r'] = "\\d";
  t['"'] = "\\22";
  t['&'] = "\\26";
  t['\''] = "\\27";
  t['('] = "\\28";
  t[')'] = "\\29";
  t['+'] = "\\2b";
  t['/'] = "\\2f";
  t[':'] = "\\3a";
  t[';'] = "\\3b";
  t['<'] = "\\3c";
  t['>'] = "\\3e";
  t['\\'] = "\\\\";
  t['{'] = "\\7b";
  t['}'] = "\\7d";
  return t;
}
constexpr ScanTable kCssTable = MakeScanTable(MakeCssTable(), false);

constexpr bool IsHexByte(char x) { return text::HexDigitValue(x) >= 0; }
bool IsCssSpace(char x) { return x == '\t' || x == '\n' || x == '\f' || x == '\r' || x == ' '; }
bool IsHtmlSpace(char x) { return IsCssSpace(x); }
constexpr bool IsAsciiAlnum(char x) {
  return (x >= 'a' && x <= 'z') || (x >= 'A' && x <= 'Z') || (x >= '0' && x <= '9');
}

// Percent-encodes s for a URL. `norm` keeps reserved characters and valid
// escapes (the URL is already one); otherwise only unreserved ones stay.
// Returns false when nothing needed encoding.
// The bytes that stop a scan over a URL: all but the unreserved ones, and
// with `norm` all but the unreserved and reserved ones ('%' stops, to be
// checked).
constexpr std::array<bool, 256> MakeUrlStops(bool norm) {
  std::array<bool, 256> stop{};
  for (size_t c = 0; c < 256; ++c) {
    char x = static_cast<char>(c);
    bool keep = IsAsciiAlnum(x) || x == '-' || x == '.' || x == '_' || x == '~';
    if (norm) keep = keep || std::string_view("!#$&*+,/:;=?@[]").find(x) != std::string_view::npos;
    stop[c] = !keep;
  }
  return stop;
}
constexpr StopSet kUrlStops = MakeStopSet(MakeUrlStops(false));
constexpr StopSet kUrlNormStops = MakeStopSet(MakeUrlStops(true));

bool ProcessUrl(std::string& out, std::string_view s, bool norm) {
  const StopSet& stop = norm ? kUrlNormStops : kUrlStops;
  const size_t n = s.size();
  size_t written = 0;
  for (size_t i = SkipSafe(s, 0, stop); i < n; i = SkipSafe(s, i, stop)) {
    if (norm && s[i] == '%' && i + 2 < n && IsHexByte(s[i + 1]) && IsHexByte(s[i + 2])) {
      ++i;
      continue;
    }
    out.append(s.data() + written, i - written);
    auto b = static_cast<unsigned char>(s[i]);
    char hex[3] = {'%', kHexDigits[b >> 4], kHexDigits[b & 15]};
    out.append(hex, 3);
    written = ++i;
  }
  out.append(s.data() + written, n - written);
  return written != 0;
}

// Handles one candidate between commas: optional space, a URL, then descriptors. For " a.png 2x",
// start is 1 and end is 6, so the URL is "a.png" and " 2x" is the rest. A blank candidate has an
// empty URL, which passes, and is written as it came.
void FilterSrcsetElement(std::string& out, std::string_view s) {
  size_t start = 0;
  while (start < s.size() && IsHtmlSpace(s[start])) ++start;
  size_t end = s.size();
  for (size_t i = start; i < s.size(); ++i) {
    if (IsHtmlSpace(s[i])) {
      end = i;
      break;
    }
  }
  std::string_view url = s.substr(start, end - start);
  if (IsSafeUrl(url)) {
    // Image descriptors ("2x", "100w") need no encoding.
    bool metadata_ok = true;
    // Only spaces, ASCII letters and digits are accepted after the URL. One other character, such
    // as the dot in "1.5x", rejects the whole candidate.
    for (size_t i = end; i < s.size(); ++i) {
      if (!IsHtmlSpace(s[i]) && !IsAsciiAlnum(s[i])) {
        metadata_ok = false;
        break;
      }
    }
    if (metadata_ok) {
      out.append(s.substr(0, start));
      ProcessUrl(out, url, true);
      out.append(s.substr(end));
      return;
    }
  }
  out.push_back('#');
  out.append(kFilterFailsafe);
}

// ---- JSON for JS values ----

void AppendJsonString(std::string& out, std::string_view s) {
  out.push_back('"');
  size_t written = 0;
  for (size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      if (c >= 0x20 && c != '"' && c != '\\' && c != '<' && c != '>' && c != '&') {
        ++i;
        continue;
      }
      out.append(s.substr(written, i - written));
      switch (c) {
        case '"': out.append("\\\""); break;
        case '\\': out.append("\\\\"); break;
        case '\b': out.append("\\b"); break;
        case '\f': out.append("\\f"); break;
        case '\n': out.append("\\n"); break;
        case '\r': out.append("\\r"); break;
        case '\t': out.append("\\t"); break;
        default:
          out.append("\\u00");
          out.push_back(kHexDigits[c >> 4]);
          out.push_back(kHexDigits[c & 15]);
          break;
      }
      ++i;
      written = i;
      continue;
    }
    auto [r, w] = DecodeRune(s.substr(i));
    if ((r == kRuneError && w == 1) || r == 0x2028 || r == 0x2029) {
      out.append(s.substr(written, i - written));
      out.append(r == 0x2028 ? "\\u2028" : r == 0x2029 ? "\\u2029" : "\\ufffd");
      written = i + w;
    }
    i += w;
  }
  out.append(s.substr(written));
  out.push_back('"');
}

// encoding/json's float64 text; false for NaN and infinities.
bool AppendJsonFloat(std::string& out, double f) {
  if (std::isnan(f) || std::isinf(f)) return false;
  double abs = std::fabs(f);
  // Zero is excluded because it is below 1e-6 yet must print in fixed form. At the upper limit,
  // 1e20 is written out as 21 digits and 1e21 as "1e+21".
  bool exp = abs != 0 && (abs < 1e-6 || abs >= 1e21);
  // The limits above keep the fixed form to at most 21 digits before the point, so the shortest
  // text of a double fits.
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, f,
                           exp ? std::chars_format::scientific : std::chars_format::fixed);
  std::string_view text(buf, static_cast<size_t>(res.ptr - buf));
  std::string t(text);
  if (exp) {
    // "1e-07" is written "1e-7".
    size_t n = t.size();
    // to_chars writes at least two exponent digits, so just a leading zero is removed: "1e-10"
    // stays. Positive exponents start at 21 here and need no trimming.
    if (n >= 4 && t[n - 4] == 'e' && t[n - 3] == '-' && t[n - 2] == '0') t.erase(n - 2, 1);
  }
  out.append(t);
  return true;
}

// Meant only for values that AppendJsonFloat refused; a finite number would be reported as an
// infinity.
std::string FloatErrorText(double f) {
  if (std::isnan(f)) return "NaN";
  return f > 0 ? "+Inf" : "-Inf";
}

// Appends the JSON of v; on failure returns the error text of json.Marshal.
std::string AppendJson(std::string& out, const Value& v) {
  // An empty return means success. A failure inside a list, map or record stops at once and is
  // passed up, leaving the text written so far in `out`, so a caller must be ready to discard it.
  switch (v.kind()) {
    case Kind::kNil:
    case Kind::kMissing:
      out.append("null");
      return {};
    case Kind::kBool:
      out.append(v.AsBool() ? "true" : "false");
      return {};
    case Kind::kInt:
      if (IsNamedInt(v)) {
        // A month marshals by its String form.
        std::string name;
        AppendPrint(name, v);
        AppendJsonString(out, name);
        return {};
      }
      out.append(std::to_string(v.AsInt()));
      return {};
    case Kind::kFloat:
      if (!AppendJsonFloat(out, v.AsFloat())) {
        return "json: unsupported value: " + FloatErrorText(v.AsFloat());
      }
      return {};
    case Kind::kString:
    case Kind::kHtml:
      // HTML values get no special treatment: they become ordinary JSON strings with their angle
      // brackets escaped.
      AppendJsonString(out, v.AsString());
      return {};
    case Kind::kTime: {
      const date::Time& t = v.AsTime();
      int64_t year = date::ToCivil(t).year;
      // The check comes before the opening quote is written, so a refused time adds nothing to
      // `out`.
      if (year < 0 || year > 9999) {
        return "json: error calling MarshalJSON for type time.Time: Time.MarshalJSON: year "
               "outside of range [0,9999]";
      }
      out.push_back('"');
      date::AppendFormat(out, t, "2006-01-02T15:04:05.999999999Z07:00");
      out.push_back('"');
      return {};
    }
    case Kind::kList: {
      out.push_back('[');
      for (size_t i = 0; i < v.ListSize(); ++i) {
        if (i) out.push_back(',');
        if (std::string err = AppendJson(out, v.ListAt(i)); !err.empty()) return err;
      }
      out.push_back(']');
      return {};
    }
    case Kind::kMap: {
      const Map& m = v.AsMap();
      out.push_back('{');
      // Entries are written in the map's own index order; no sorting takes place here.
      for (size_t i = 0; i < m.size(); ++i) {
        if (i) out.push_back(',');
        AppendJsonString(out, m.KeyAt(i));
        out.push_back(':');
        if (std::string err = AppendJson(out, m.ValueAt(i)); !err.empty()) return err;
      }
      out.push_back('}');
      return {};
    }
    case Kind::kRecord: {
      const RecordType& type = v.AsRecordType();
      out.push_back('{');
      // Fields follow the order of the record type, and one holding nil is still written, as null.
      for (size_t i = 0; i < type.size(); ++i) {
        if (i) out.push_back(',');
        AppendJsonString(out, type.field(i).name);
        out.push_back(':');
        if (std::string err = AppendJson(out, v.RecordField(i)); !err.empty()) return err;
      }
      out.push_back('}');
      return {};
    }
  }
  return {};
}

bool IsJsIdentPart(uint32_t r) {
  return r == '$' || r == '_' || (r >= '0' && r <= '9') || (r >= 'a' && r <= 'z') ||
         (r >= 'A' && r <= 'Z');
}

// ---- Values as native escapers ----

// The printed form of v as html/template's escapers see it: nil and missing
// values print as nothing.
std::string_view Stringify(const Value& v, std::string& buf, bool& is_html) {
  // Set before any return, so callers can rely on it for each kind of value. The returned view may
  // point into `buf`, which therefore has to outlive it; the adapters below keep `buf` in their
  // own frame for this reason.
  is_html = v.kind() == Kind::kHtml;
  std::string_view text;
  if (TextOf(v, text)) return text;
  if (v.kind() == Kind::kNil || v.kind() == Kind::kMissing) return {};
  AppendPrint(buf, v);
  return buf;
}

// The escaper is a template argument, so each instantiation is a plain function that can be stored
// as an EscaperFn in the table below.
template <void (*F)(std::string&, std::string_view, bool)>
void HtmlKindFn(std::string& out, const Value& v) {
  std::string buf;
  bool is_html;
  std::string_view s = Stringify(v, buf, is_html);
  F(out, s, is_html);
}

// The HTML flag is dropped here: in URL, CSS and JavaScript string contexts, HTML values are
// escaped like any other text.
template <void (*F)(std::string&, std::string_view)>
void TextFn(std::string& out, const Value& v) {
  std::string buf;
  bool is_html;
  F(out, Stringify(v, buf, is_html));
}

// An action inside a comment produces no output, so its value is not even printed to text.
void CommentFn(std::string&, const Value&) {}

struct EscaperEntry {
  std::string_view name;
  EscaperFn fn;
};

// Entries are looked up by the numeric value of Escaper. A new escaper needs its entry at the same
// position as its enumerator, and a larger array size; a swapped pair would silently apply the
// wrong escaping.
constexpr std::array<EscaperEntry, 16> kEscapers = {{
    {"_html_template_attrescaper", &HtmlKindFn<EscapeAttr>},
    {"_html_template_commentescaper", &CommentFn},
    {"_html_template_cssescaper", &TextFn<EscapeCss>},
    {"_html_template_cssvaluefilter", &TextFn<FilterCssValue>},
    {"_html_template_htmlnamefilter", &TextFn<FilterHtmlName>},
    {"_html_template_htmlescaper", &HtmlKindFn<EscapeHtml>},
    {"_html_template_jsregexpescaper", &TextFn<EscapeJsRegexp>},
    {"_html_template_jsstrescaper", &TextFn<EscapeJsStr>},
    {"_html_template_jstmpllitescaper", &TextFn<EscapeJsTmplLit>},
    {"_html_template_jsvalescaper", &EscapeJsVal},
    {"_html_template_nospaceescaper", &HtmlKindFn<EscapeHtmlNospace>},
    {"_html_template_rcdataescaper", &HtmlKindFn<EscapeRcdata>},
    {"_html_template_srcsetescaper", &TextFn<FilterAndEscapeSrcset>},
    {"_html_template_urlescaper", &TextFn<EscapeUrl>},
    {"_html_template_urlfilter", &TextFn<FilterUrl>},
    {"_html_template_urlnormalizer", &TextFn<NormalizeUrl>},
}};

}  // namespace

void EscapeHtml(std::string& out, std::string_view s, bool is_html) {
  if (is_html) {
    out.append(s);
    return;
  }
  ReplaceHtml(out, s, kHtmlTable);
}

void EscapeAttr(std::string& out, std::string_view s, bool is_html) {
  if (is_html) {
    // Tags have no meaning inside an attribute, so they are stripped first; the table without '&'
    // then keeps the remaining entities from being escaped twice.
    ReplaceHtml(out, StripTags(s), kHtmlNormTable);
    return;
  }
  ReplaceHtml(out, s, kHtmlTable);
}

void EscapeRcdata(std::string& out, std::string_view s, bool is_html) {
  // Tags in trusted HTML show as text here; its entities stay as written.
  ReplaceHtml(out, s, is_html ? kHtmlNormTable : kHtmlTable);
}

void EscapeHtmlNospace(std::string& out, std::string_view s, bool is_html) {
  // An empty unquoted value would let the next attribute become this one's
  // value.
  if (s.empty()) {
    out.append(kFilterFailsafe);
    return;
  }
  if (is_html) {
    ReplaceHtml(out, StripTags(s), kNospaceNormTable);
    return;
  }
  ReplaceHtml(out, s, kNospaceTable);
}

void FilterHtmlName(std::string& out, std::string_view s) {
  if (s.empty()) {
    out.append(kFilterFailsafe);
    return;
  }
  // The attribute type is looked up by lower-case name, and the lower-case form is also what gets
  // written: "TITLE" comes out as "title".
  std::string name = AsciiLower(s);
  // A name whose values are not plain text is refused, because such values would need an escaper
  // of their own.
  if (AttrType(name) != ContentType::kPlain) {
    out.append(kFilterFailsafe);
    return;
  }
  for (char c : name) {
    // Hyphens count as other characters, so "data-x" is replaced too.
    if (!IsAsciiAlnum(c)) {
      out.append(kFilterFailsafe);
      return;
    }
  }
  out.append(name);
}

// Only the first colon counts. "/a:b" passes because the slash shows the colon is in the path,
// while "javascript:x" and "host:80/x" are refused for their schemes. "?q=a:b" is refused as well,
// since no slash comes before its colon.
bool IsSafeUrl(std::string_view s) {
  size_t colon = s.find(':');
  if (colon == std::string_view::npos) return true;
  std::string_view scheme = s.substr(0, colon);
  if (scheme.find('/') != std::string_view::npos) return true;
  return AsciiEqualFold(scheme, "http") || AsciiEqualFold(scheme, "https") ||
         AsciiEqualFold(scheme, "mailto");
}

void FilterUrl(std::string& out, std::string_view s) {
  if (!IsSafeUrl(s)) {
    // With '#' in front, the rejected URL becomes a fragment, which points within the current
    // page.
    out.push_back('#');
    out.append(kFilterFailsafe);
    return;
  }
  // This only decides; the URL is passed on without any encoding, which is left to another
  // escaper.
  out.append(s);
}

// "a b&c" becomes "a%20b%26c" here and "a%20b&c" in NormalizeUrl, which leaves the '&' as a
// separator.
void EscapeUrl(std::string& out, std::string_view s) { ProcessUrl(out, s, false); }
void NormalizeUrl(std::string& out, std::string_view s) { ProcessUrl(out, s, true); }

void FilterAndEscapeSrcset(std::string& out, std::string_view s) {
  size_t start = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == ',') {
      FilterSrcsetElement(out, s.substr(start, i - start));
      out.push_back(',');
      start = i + 1;
    }
  }
  FilterSrcsetElement(out, s.substr(start));
}

void EscapeJsStr(std::string& out, std::string_view s) { ReplaceJs(out, s, kJsStrTable); }
void EscapeJsTmplLit(std::string& out, std::string_view s) { ReplaceJs(out, s, kJsTmplLitTable); }

void EscapeJsRegexp(std::string& out, std::string_view s) {
  // `out` may already hold earlier output, so the length is compared instead of testing for an
  // empty string.
  size_t before = out.size();
  ReplaceJs(out, s, kJsRegexpTable);
  // An empty regexp would be a line comment.
  if (out.size() == before) out.append("(?:)");
}

void EscapeCss(std::string& out, std::string_view s) {
  size_t written = 0;
  const StopSet& stop = kCssTable.stop;
  for (size_t i = SkipSafe(s, 0, stop); i < s.size(); i = SkipSafe(s, i, stop)) {
    std::string_view repl = kCssTable.repl[static_cast<unsigned char>(s[i])];
    out.append(s.data() + written, i - written);
    out.append(repl);
    written = ++i;
    // A hex digit or space after a hex escape would be read as part of it.
    if (repl != "\\\\" &&
        (written == s.size() || IsHexByte(s[written]) || IsCssSpace(s[written]))) {
      out.push_back(' ');
    }
  }
  out.append(s.data() + written, s.size() - written);
}

void FilterCssValue(std::string& out, std::string_view s) {
  // Decoding comes first so that an escape cannot hide a forbidden character or word:
  // "\65xpression" is checked as "expression". The decoded form is also what is written at the
  // end.
  std::string b = DecodeCSS(s);
  std::string id;
  for (size_t i = 0; i < b.size(); ++i) {
    char c = b[i];
    switch (c) {
      case 0: case '"': case '\'': case '(': case ')': case '/': case ';': case '@':
      case '[': case '\\': case ']': case '`': case '{': case '}': case '<': case '>':
        // Nothing is written before the checks finish, so the failsafe text is the whole output.
        out.append(kFilterFailsafe);
        return;
      case '-':
        // No "<!--" or "-->". Hyphens stay out of `id`, so "-moz-binding"
        // is caught below.
        if (i != 0 && b[i - 1] == '-') {
          out.append(kFilterFailsafe);
          return;
        }
        break;
      default:
        // Characters that cannot be part of a name are skipped without ending `id`, so "exp
        // ression" is still caught.
        if (static_cast<unsigned char>(c) < 0x80 && IsCSSNmchar(static_cast<unsigned char>(c))) {
          id.push_back(c);
        }
        break;
    }
  }
  id = AsciiLower(id);
  if (id.find("expression") != std::string::npos || id.find("mozbinding") != std::string::npos) {
    out.append(kFilterFailsafe);
    return;
  }
  out.append(b);
}

void EscapeJsVal(std::string& out, const Value& v) {
  // The JSON is built apart from `out`, so a failure halfway through a list or map leaves no
  // fragment in the script.
  std::string json;
  if (std::string err = AppendJson(json, v); !err.empty()) {
    // The error goes in a comment that cannot end early.
    std::string safe;
    for (size_t i = 0; i < err.size(); ++i) {
      if (err.compare(i, 2, "*/") == 0) {
        safe.append("* /");
        ++i;
      } else {
        safe.push_back(err[i]);
      }
    }
    out.append(" /* ");
    out.append(safe);
    // A null follows the comment so that the expression still has a value and the surrounding
    // script still parses.
    out.append(" */null ");
    return;
  }
  auto [first, n1] = DecodeRune(json);
  auto [last, n2] = DecodeLastRune(json);
  // Without spaces, true placed right after the word return would read as one identifier. The
  // number 5 is written " 5 ", and -5 is padded because of its last digit; a quoted string or a
  // list is not padded.
  bool pad = IsJsIdentPart(first) || IsJsIdentPart(last);
  if (pad) out.push_back(' ');
  out.append(json);
  if (pad) out.push_back(' ');
}

// The argument must be one of the enumerators, since the index is used as it comes.
EscaperFn EscaperFunction(Escaper e) { return kEscapers[static_cast<size_t>(e)].fn; }
std::string_view EscaperName(Escaper e) { return kEscapers[static_cast<size_t>(e)].name; }

}  // namespace tmpl::detail::escape
