/*
 * Decodes and classifies text for the template tokenizer, which must see a value as a browser
 * would before it can choose an escaping. An HTML attribute value goes through UnescapeHtml first,
 * and the state machine for URLs, CSS or JS then reads the result; CSS strings and url(...)
 * contents also pass through DecodeCSS before they are tracked as URLs. KnownAttrType helps to
 * pick that state machine from the attribute's name, and GoQuote formats excerpts for error
 * messages. The functions keep no state between calls.
 */
#include "tmpl/detail/escape/text.h"

#include <algorithm>
#include <array>

#include "tmpl/detail/escape/transition.h"

namespace tmpl::detail::escape {
namespace {

bool IsHex(char x) { return text::HexDigitValue(x) >= 0; }
// Call only after IsHex: for other characters the negative result would turn into a huge unsigned
// value.
uint32_t HexValue(char x) { return static_cast<uint32_t>(text::HexDigitValue(x)); }

// Not the same set as IsJSSpace in transition.cc, which has U+FEFF and lacks U+0085, so the two
// can't be swapped.
bool IsUnicodeSpace(uint32_t r) {
  switch (r) {
    case '\t': case '\n': case '\v': case '\f': case '\r': case ' ':
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F:
    case 0x205F: case 0x3000:
      return true;
    default:
      return r >= 0x2000 && r <= 0x200A;
  }
}

}  // namespace

// Works on whole runes from both ends, so a multi-byte space such as U+00A0 is removed entirely.
// The result is a view into s and lives no longer than its buffer; input of white space alone
// gives an empty view.
std::string_view TrimSpace(std::string_view s) {
  while (!s.empty()) {
    auto [r, n] = DecodeRune(s);
    if (!IsUnicodeSpace(r)) break;
    s.remove_prefix(n);
  }
  while (!s.empty()) {
    auto [r, n] = DecodeLastRune(s);
    if (!IsUnicodeSpace(r)) break;
    s.remove_suffix(n);
  }
  return s;
}

// The ranges leave out surrogates, U+FFFE and U+FFFF. EndsWithCSSKeyword relies on this to tell
// "url(" from the end of a longer name such as "curl(".
bool IsCSSNmchar(uint32_t r) {
  return (r >= 'a' && r <= 'z') || (r >= 'A' && r <= 'Z') || (r >= '0' && r <= '9') ||
         r == '-' || r == '_' || (r >= 0x80 && r <= 0xD7FF) || (r >= 0xE000 && r <= 0xFFFD) ||
         (r >= 0x10000 && r <= 0x10FFFF);
}

// Copies the text up to each backslash, then decodes one escape, until the input is used up. The
// hex form `\41 B` gives "AB": the space only ends the digits and is swallowed. Before other
// characters the backslash is dropped and the next rune kept, so `\"` gives a bare quote.
std::string DecodeCSS(std::string_view s) {
  std::string b;
  // Enough for the whole result, as no escape decodes to more bytes than it takes up in s.
  b.reserve(s.size());
  while (!s.empty()) {
    size_t i = s.find('\\');
    if (i == std::string_view::npos) i = s.size();
    b.append(s.substr(0, i));
    s.remove_prefix(i);
    // Also the normal way out: with no backslash left, s is empty here.
    if (s.size() < 2) break;  // a lone trailing backslash is dropped
    if (IsHex(s[1])) {
      // \\ followed by 1-6 hex digits and an optional white space.
      size_t j = 2;
      while (j < s.size() && j < 7 && IsHex(s[j])) ++j;
      uint32_t r = 0;
      for (size_t k = 1; k < j; ++k) r = r * 16 + HexValue(s[k]);
      // Six digits can exceed the last code point. The final digit is then handed back as plain
      // text: `\110000` gives U+11000 followed by "0". Dropping one is enough, since 0xFFFFFF / 16
      // is 0xFFFFF.
      if (r > 0x10FFFF) {
        r /= 16;
        --j;
      }
      AppendRune(b, r);
      s.remove_prefix(j);
      // CR LF counts as one white space, so it is tested before the single characters; otherwise
      // the LF would stay in the output.
      if (s.starts_with("\r\n")) {
        s.remove_prefix(2);
      } else if (!s.empty() && (s[0] == '\t' || s[0] == '\n' || s[0] == '\f' ||
                                s[0] == '\r' || s[0] == ' ')) {
        s.remove_prefix(1);
      }
    } else {
      auto [r, n] = DecodeRune(s.substr(1));
      b.append(s.substr(1, n));
      s.remove_prefix(1 + n);
    }
  }
  return b;
}

// Matches exactly, so the caller lower-cases the name first, and AttrType also strips a "data-" or
// namespace prefix. An empty result differs from kPlain: it lets AttrType guess from the spelling.
// "srclang" contains "src" and would be guessed to be a URL if it were not listed here as plain.
std::optional<ContentType> KnownAttrType(std::string_view name) {
  using CT = ContentType;
  struct Entry {
    std::string_view name;
    CT type;
  };
  // HTML's attributes by what their values hold; "unsafe" ones may not be
  // named by template data.
  static constexpr Entry kAttrs[] = {
      {"accept", CT::kPlain},         {"accept-charset", CT::kUnsafe},
      {"action", CT::kURL},           {"alt", CT::kPlain},
      {"archive", CT::kURL},          {"async", CT::kUnsafe},
      {"autocomplete", CT::kPlain},   {"autofocus", CT::kPlain},
      {"autoplay", CT::kPlain},       {"background", CT::kURL},
      {"border", CT::kPlain},         {"checked", CT::kPlain},
      {"cite", CT::kURL},             {"challenge", CT::kUnsafe},
      {"charset", CT::kUnsafe},       {"class", CT::kPlain},
      {"classid", CT::kURL},          {"codebase", CT::kURL},
      {"cols", CT::kPlain},           {"colspan", CT::kPlain},
      {"content", CT::kUnsafe},       {"contenteditable", CT::kPlain},
      {"contextmenu", CT::kPlain},    {"controls", CT::kPlain},
      {"coords", CT::kPlain},         {"crossorigin", CT::kUnsafe},
      {"data", CT::kURL},             {"datetime", CT::kPlain},
      {"default", CT::kPlain},        {"defer", CT::kUnsafe},
      {"dir", CT::kPlain},            {"dirname", CT::kPlain},
      {"disabled", CT::kPlain},       {"draggable", CT::kPlain},
      {"dropzone", CT::kPlain},       {"enctype", CT::kUnsafe},
      {"for", CT::kPlain},            {"form", CT::kUnsafe},
      {"formaction", CT::kURL},       {"formenctype", CT::kUnsafe},
      {"formmethod", CT::kUnsafe},    {"formnovalidate", CT::kUnsafe},
      {"formtarget", CT::kPlain},     {"headers", CT::kPlain},
      {"height", CT::kPlain},         {"hidden", CT::kPlain},
      {"high", CT::kPlain},           {"href", CT::kURL},
      {"hreflang", CT::kPlain},       {"http-equiv", CT::kUnsafe},
      {"icon", CT::kURL},             {"id", CT::kPlain},
      {"ismap", CT::kPlain},          {"keytype", CT::kUnsafe},
      {"kind", CT::kPlain},           {"label", CT::kPlain},
      {"lang", CT::kPlain},           {"language", CT::kUnsafe},
      {"list", CT::kPlain},           {"longdesc", CT::kURL},
      {"loop", CT::kPlain},           {"low", CT::kPlain},
      {"manifest", CT::kURL},         {"max", CT::kPlain},
      {"maxlength", CT::kPlain},      {"media", CT::kPlain},
      {"mediagroup", CT::kPlain},     {"method", CT::kUnsafe},
      {"min", CT::kPlain},            {"multiple", CT::kPlain},
      {"name", CT::kPlain},           {"novalidate", CT::kUnsafe},
      {"open", CT::kPlain},           {"optimum", CT::kPlain},
      {"pattern", CT::kUnsafe},       {"placeholder", CT::kPlain},
      {"poster", CT::kURL},           {"profile", CT::kURL},
      {"preload", CT::kPlain},        {"pubdate", CT::kPlain},
      {"radiogroup", CT::kPlain},     {"readonly", CT::kPlain},
      {"rel", CT::kUnsafe},           {"required", CT::kPlain},
      {"reversed", CT::kPlain},       {"rows", CT::kPlain},
      {"rowspan", CT::kPlain},        {"sandbox", CT::kUnsafe},
      {"spellcheck", CT::kPlain},     {"scope", CT::kPlain},
      {"scoped", CT::kPlain},         {"seamless", CT::kPlain},
      {"selected", CT::kPlain},       {"shape", CT::kPlain},
      {"size", CT::kPlain},           {"sizes", CT::kPlain},
      {"span", CT::kPlain},           {"src", CT::kURL},
      {"srcdoc", CT::kHTML},          {"srclang", CT::kPlain},
      {"srcset", CT::kSrcset},        {"start", CT::kPlain},
      {"step", CT::kPlain},           {"style", CT::kCSS},
      {"tabindex", CT::kPlain},
      {"target", CT::kPlain},
      {"title", CT::kPlain},
      {"type", CT::kUnsafe},
      {"usemap", CT::kURL},
      {"value", CT::kUnsafe},
      {"width", CT::kPlain},
      {"wrap", CT::kPlain},
      {"xmlns", CT::kURL},
  };
  for (const Entry& e : kAttrs) {
    if (e.name == name) return e.type;
  }
  return std::nullopt;
}

// A negative max_runes means no limit, and 0 quotes an empty string. The limit counts runes, not
// bytes, so the cut doesn't split a UTF-8 sequence: "héllo" with 2 is cut at byte 3 and quotes
// "hé".
std::string GoQuote(std::string_view s, int max_runes) {
  std::size_t cut = s.size();
  if (max_runes >= 0) {
    cut = 0;
    for (int n = 0; n < max_runes && cut < s.size(); ++n) cut += DecodeRune(s.substr(cut)).width;
  }
  return text::Quote(s.substr(0, cut));
}

// Decodes once, left to right, and doesn't look at its own output again: "&amp;lt;" becomes
// "&lt;", not "<". A '&' that starts no known reference is copied as it is, and the text after it
// is then read as usual.
std::string UnescapeHtml(std::string_view s) {
  size_t amp = s.find('&');
  if (amp == std::string_view::npos) return std::string(s);
  struct Named {
    std::string_view name;
    std::string_view text;
    bool bare;  // also recognised without the ';'
  };
  // The references that can change how HTML, JS, CSS or URLs tokenize, and
  // common ones; others stay as written.
  static constexpr std::array<Named, 40> kNamed = {{
      {"amp", "&", true},       {"lt", "<", true},        {"gt", ">", true},
      {"quot", "\"", true},     {"apos", "'", false},     {"nbsp", "\u00a0", true},
      {"Tab", "\t", false},     {"NewLine", "\n", false}, {"excl", "!", false},
      {"num", "#", false},      {"dollar", "$", false},   {"percnt", "%", false},
      {"lpar", "(", false},     {"rpar", ")", false},     {"ast", "*", false},
      {"plus", "+", false},     {"comma", ",", false},    {"period", ".", false},
      {"sol", "/", false},      {"colon", ":", false},    {"semi", ";", false},
      {"equals", "=", false},   {"quest", "?", false},    {"commat", "@", false},
      {"lsqb", "[", false},     {"lbrack", "[", false},   {"bsol", "\\", false},
      {"rsqb", "]", false},     {"rbrack", "]", false},   {"Hat", "^", false},
      {"lowbar", "_", false},   {"grave", "`", false},    {"lcub", "{", false},
      {"lbrace", "{", false},   {"verbar", "|", false},   {"vert", "|", false},
      {"rcub", "}", false},     {"rbrace", "}", false},   {"AMP", "&", true},
      {"QUOT", "\"", true},
  }};
  // Windows-1252 meanings of the C1 controls in numeric references.
  static constexpr std::array<uint32_t, 32> kC1 = {
      0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
      0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
      0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
      0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
  std::string out(s.substr(0, amp));
  size_t i = amp;
  while (i < s.size()) {
    if (s[i] != '&') {
      out.push_back(s[i++]);
      continue;
    }
    std::string_view rest = s.substr(i + 1);
    if (!rest.empty() && rest[0] == '#') {
      size_t j = 1;
      bool hex = j < rest.size() && (rest[j] == 'x' || rest[j] == 'X');
      if (hex) ++j;
      size_t digits_start = j;
      uint64_t v = 0;
      while (j < rest.size() && (hex ? IsHex(rest[j]) : (rest[j] >= '0' && rest[j] <= '9'))) {
        // Capped just above the last code point, so a long run of digits can't wrap round to a
        // valid character; once there, v stays there until the check below replaces it.
        v = std::min<uint64_t>(v * (hex ? 16 : 10) + HexValue(rest[j]), 0x110000);
        ++j;
      }
      // "&#" or "&#x" without digits is no reference. Only the '&' is written here, and the main
      // loop copies the rest.
      if (j == digits_start) {
        out.push_back('&');
        ++i;
        continue;
      }
      if (j < rest.size() && rest[j] == ';') ++j;
      uint32_t r = static_cast<uint32_t>(v);
      // This comes before the validity check and maps by offset from 0x80: "&#128;" takes entry 0
      // and yields U+20AC.
      if (r >= 0x80 && r <= 0x9F) r = kC1[r - 0x80];
      if (r == 0 || r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) r = kRuneError;
      AppendRune(out, r);
      // j counts from after the '&', hence the extra 1. For "&#x3C;" j ends at 5, so i moves 6
      // bytes, the ';' included.
      i += 1 + j;
      continue;
    }
    bool matched = false;
    // Names are case-sensitive and the first usable entry wins. Bare ones match even when letters
    // follow, so "&ampx" gives "&x", while "&colonx" stays as written. A new bare name must not
    // stand before a longer name that begins with it, or it would take that one's input.
    for (const Named& e : kNamed) {
      if (!rest.starts_with(e.name)) continue;
      bool semi = rest.size() > e.name.size() && rest[e.name.size()] == ';';
      if (!semi && !e.bare) continue;
      out.append(e.text);
      i += 1 + e.name.size() + (semi ? 1 : 0);
      matched = true;
      break;
    }
    if (!matched) {
      out.push_back('&');
      ++i;
    }
  }
  return out;
}

}  // namespace tmpl::detail::escape
