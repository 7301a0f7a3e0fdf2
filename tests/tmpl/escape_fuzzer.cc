// libFuzzer entry: text from outside (as a database hands it to the pages)
// rendered by {{.}} in every context the escape pass knows, as plain text
// and, where the page would not trust it as markup, as HTML. Whatever the
// text, its escaped form must keep the context: the tokenizer that escapes
// the templates, run over the output, ends where it ends for a harmless "x",
// inside the value and after the whole document. Each context's promises
// are checked on the escaped bytes: no '<' or '>' anywhere, no quote that
// could end the attribute or string, valid UTF-8 kept valid, and where the
// escaping can be undone (HTML text and values, URL query parts, JavaScript
// strings) undoing it gives the text back.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "text/text.h"
#include "tmpl/detail/escape/context.h"
#include "tmpl/detail/escape/escapers.h"
#include "tmpl/detail/escape/transition.h"
#include "tmpl/tmpl.h"

namespace {

using tmpl::detail::escape::Context;
using tmpl::detail::escape::EscapeText;

enum class Rule {
  kHtml,         // element text, RCDATA and quoted values: entities undo it
  kUnquoted,     // unquoted value: no space, quote, '=' or '`', never empty
  kAttrName,     // letters and digits only
  kUrl,          // a whole URL: ASCII, no space, a safe scheme
  kUrlPart,      // query value: unreserved bytes and %XX only, which undo it
  kSrcset,       // image candidates: ASCII, no space inside a URL
  kJsString,     // JS '...' and "...": backslash escapes undo it
  kJsTemplate,   // JS `...`: as a string, and no "${"
  kJsRegexp,     // JS /.../: as a string ('`' may stay), and never empty
  kJsInAttr,     // a JS string inside a quoted attribute: entities, then escapes
  kJsValue,      // a JSON string literal
  kCss,          // CSS string: no quote, bracket, ';' or line end unescaped
  kCssUrl,       // CSS url(...): ASCII, no space, quote or bracket, a safe scheme
  kCssValue,     // a filtered CSS value: the filter's output or its failsafe
  kCssValueInAttr,  // the same inside a quoted attribute
  kNone,         // comments: nothing at all
};

struct Case {
  std::string_view prefix;
  std::string_view suffix;
  Rule rule;
  bool html_too;  // also rendered with the text as trusted HTML
};

// Literal text the escape pass leaves as it is, so the output is
// prefix + value + suffix.
constexpr Case kCases[] = {
    {"<p>", "</p>", Rule::kHtml, false},
    {"<title>", "</title>", Rule::kHtml, true},
    {"<textarea>", "</textarea>", Rule::kHtml, true},
    {"<a title=\"", "\">x</a>", Rule::kHtml, true},
    {"<a title='", "'>x</a>", Rule::kHtml, true},
    {"<a title=", ">x</a>", Rule::kUnquoted, true},
    {"<a ", "=\"x\">x</a>", Rule::kAttrName, true},
    {"<a href=\"", "\">x</a>", Rule::kUrl, true},
    {"<a href='/s?q=", "'>x</a>", Rule::kUrlPart, true},
    {"<img srcset=\"", "\">", Rule::kSrcset, true},
    {"<script>var s = \"", "\";</script>", Rule::kJsString, true},
    {"<script>var s = '", "';</script>", Rule::kJsString, true},
    {"<script>var s = `", "`;</script>", Rule::kJsTemplate, true},
    {"<script>var r = /", "/;</script>", Rule::kJsRegexp, true},
    {"<a onclick=\"f('", "')\">x</a>", Rule::kJsInAttr, true},
    {"<script>var v = ", ";</script>", Rule::kJsValue, true},
    {"<style>p { font-family: \"", "\" }</style>", Rule::kCss, true},
    {"<style>p { background: url(", ") }</style>", Rule::kCssUrl, true},
    {"<style>p { color: ", " }</style>", Rule::kCssValue, true},
    {"<p style=\"color: ", "\">x</p>", Rule::kCssValueInAttr, true},
    {"<!-- ", " -->", Rule::kNone, true},
};

[[noreturn]] void Fail(const char* what, std::string_view input, std::string_view output) {
  std::fprintf(stderr, "escape_fuzzer: %s\ninput:  %s\noutput: %s\n", what, text::Quote(input).c_str(),
               text::Quote(output).c_str());
  std::abort();
}

bool ValidUtf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const text::Rune r = text::DecodeRune(s.substr(i));
    if (r.code == text::kRuneError && r.width == 1) return false;
    i += r.width;
  }
  return true;
}

std::string WithoutNul(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c == '\0') {
      out += "\uFFFD";
    } else {
      out += c;
    }
  }
  return out;
}

bool AnyOf(std::string_view s, std::string_view bytes) { return s.find_first_of(bytes) != std::string_view::npos; }

// Undoes JavaScript string escapes: \uXXXX, \n-style letters, and a
// backslash before any other character standing for that character.
bool UnescapeJs(std::string_view s, std::string& out) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\') {
      out += s[i];
      continue;
    }
    if (++i == s.size()) return false;
    switch (s[i]) {
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'f': out += '\f'; break;
      case 'b': out += '\b'; break;
      case 'v': out += '\v'; break;
      case 'u': {
        char32_t code = 0;
        for (int k = 1; k <= 4; ++k) {
          const int digit = i + k < s.size() ? text::HexDigitValue(s[i + k]) : -1;
          if (digit < 0) return false;
          code = code * 16 + static_cast<char32_t>(digit);
        }
        text::AppendRune(out, code);
        i += 4;
        break;
      }
      default: out += s[i]; break;
    }
  }
  return true;
}

bool UnescapePercent(std::string_view s, std::string& out) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out += s[i];
      continue;
    }
    if (i + 2 >= s.size()) return false;
    const int hi = text::HexDigitValue(s[i + 1]), lo = text::HexDigitValue(s[i + 2]);
    if (hi < 0 || lo < 0) return false;
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return true;
}

// The parts of a context that text inside one value must not change; the
// URL part and the JavaScript slash reading may move on.
bool SamePlace(const Context& a, const Context& b) {
  return a.state == b.state && a.delim == b.delim && a.attr == b.attr && a.element == b.element &&
         a.js_brace_depth == b.js_brace_depth;
}

void CheckRule(Rule rule, bool as_html, std::string_view in, std::string_view out) {
  using tmpl::detail::escape::UnescapeHtml;
  if (AnyOf(out, "<>")) Fail("an angle bracket left unescaped", in, out);
  if (ValidUtf8(in) && !ValidUtf8(out)) Fail("valid UTF-8 made invalid", in, out);
  switch (rule) {
    case Rule::kHtml:
      if (AnyOf(out, "\"'")) Fail("a quote left unescaped", in, out);
      if (!as_html && UnescapeHtml(out) != WithoutNul(in)) Fail("entities do not give the text back", in, out);
      break;
    case Rule::kUnquoted:
      // Trusted HTML whose tags strip to nothing stays empty, as in
      // html/template; any other empty value becomes the failsafe.
      if (out.empty() && !(as_html && tmpl::detail::escape::StripTags(in).empty())) {
        Fail("an empty unquoted value", in, out);
      }
      if (AnyOf(out, std::string_view("\"'=` \t\n\f\r\0", 10))) Fail("an unquoted value can end early", in, out);
      if (!ValidUtf8(out)) Fail("an unquoted value with invalid UTF-8", in, out);
      break;
    case Rule::kAttrName:
      for (char c : out) {
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) {
          Fail("an attribute name that is not a plain name", in, out);
        }
      }
      break;
    case Rule::kUrl:
    case Rule::kCssUrl:
    case Rule::kSrcset:
      for (unsigned char c : out) {
        // Between srcset candidates and their descriptors, HTML spaces stay.
        const bool space_ok = rule == Rule::kSrcset && (c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r');
        if (c <= ' ' && !space_ok) Fail("a control byte or space in a URL", in, out);
        if (c >= 0x80 || c == '"' || c == '\'') Fail("a URL with a quote or non-ASCII byte", in, out);
        if (rule == Rule::kCssUrl && (c == '(' || c == ')' || c == '\\')) Fail("a CSS URL that can end early", in, out);
      }
      if (rule == Rule::kUrl && !tmpl::detail::escape::IsSafeUrl(UnescapeHtml(out))) {
        Fail("a URL with an unsafe scheme", in, out);
      }
      if (rule == Rule::kCssUrl && !tmpl::detail::escape::IsSafeUrl(out)) Fail("a CSS URL with an unsafe scheme", in, out);
      break;
    case Rule::kUrlPart: {
      for (char c : out) {
        const bool unreserved = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                                c == '-' || c == '.' || c == '_' || c == '~' || c == '%';
        if (!unreserved) Fail("a query value with a reserved byte", in, out);
      }
      std::string back;
      if (!UnescapePercent(out, back) || back != in) Fail("percent escapes do not give the text back", in, out);
      break;
    }
    case Rule::kJsString:
    case Rule::kJsTemplate:
    case Rule::kJsRegexp:
    case Rule::kJsInAttr: {
      std::string_view js = out;
      std::string unquoted;
      if (rule == Rule::kJsInAttr) {
        if (AnyOf(out, "\"")) Fail("a double quote inside a quoted attribute", in, out);
        unquoted = UnescapeHtml(out);
        js = unquoted;
      }
      if (AnyOf(js, rule == Rule::kJsRegexp ? "\"'\n\r" : "\"'`\n\r") ||
          js.find("\u2028") != std::string_view::npos || js.find("\u2029") != std::string_view::npos ||
          (rule == Rule::kJsTemplate && js.find("${") != std::string_view::npos)) {
        Fail("a JavaScript string can end early", in, out);
      }
      if (rule == Rule::kJsRegexp && out.empty()) Fail("an empty regular expression", in, out);
      std::string back;
      if (!(rule == Rule::kJsRegexp && in.empty()) && (!UnescapeJs(js, back) || back != in)) {
        Fail("escapes do not give the JavaScript string back", in, out);
      }
      break;
    }
    case Rule::kJsValue:
      if (AnyOf(out, std::string_view("<>&\n\r\0", 6))) Fail("a JavaScript value with a raw special", in, out);
      if (out.size() < 2 || out.front() != '"' || out.back() != '"') Fail("text not as a JSON string", in, out);
      break;
    case Rule::kCss:
      if (AnyOf(out, "\"'();{}\n\r\f")) Fail("CSS text with a raw special", in, out);
      break;
    case Rule::kCssValue:
    case Rule::kCssValueInAttr: {
      // Only inside an attribute are entities decoded before CSS sees it.
      const std::string value = rule == Rule::kCssValueInAttr ? UnescapeHtml(out) : std::string(out);
      if (value != "ZgotmplZ" &&
          (AnyOf(value, std::string_view("\"'()/;@[\\]`{}<>\0", 16)) || value.find("--") != std::string::npos)) {
        Fail("a CSS value the filter should have refused", in, out);
      }
      break;
    }
    case Rule::kNone:
      if (!out.empty()) Fail("a comment that shows its value", in, out);
      break;
  }
}

struct Parsed {
  tmpl::Set set;
  std::vector<std::string> names;
};

const Parsed& Templates() {
  static const Parsed parsed = [] {
    std::vector<std::pair<std::string, std::string>> sources;
    Parsed p;
    for (std::size_t i = 0; i < std::size(kCases); ++i) {
      p.names.push_back("case" + std::to_string(i));
      sources.emplace_back(p.names.back(), std::string(kCases[i].prefix) + "{{.}}" + std::string(kCases[i].suffix));
    }
    auto [set, err] = tmpl::Set::Parse(sources);
    if (err) {
      std::fprintf(stderr, "escape_fuzzer: %s\n", err.Text().c_str());
      std::abort();
    }
    p.set = std::move(set);
    return p;
  }();
  return parsed;
}

void CheckCase(std::size_t index, std::string_view in, bool as_html) {
  const Case& c = kCases[index];
  const Parsed& t = Templates();
  const tmpl::Value value = as_html ? tmpl::Value::Html(in) : tmpl::Value::String(in);
  auto [page, err] = t.set.ExecuteToString(t.names[index], value);
  if (err) Fail(("rendering failed: " + err.Text()).c_str(), in, page);
  std::string_view rest = page;
  if (c.rule == Rule::kNone) {
    if (!page.empty()) Fail("a comment that shows", in, page);
    return;
  }
  if (!rest.starts_with(c.prefix) || !rest.ends_with(c.suffix) || rest.size() < c.prefix.size() + c.suffix.size()) {
    Fail("the literal text around the value changed", in, page);
  }
  rest.remove_prefix(c.prefix.size());
  rest.remove_suffix(c.suffix.size());
  CheckRule(c.rule, as_html, in, rest);

  // The escaped value keeps the context a harmless value keeps, within the
  // value and after the whole document.
  const Context before = EscapeText(Context{}, c.prefix).context;
  const Context harmless = EscapeText(before, "x").context;
  const Context after = EscapeText(before, rest).context;
  // (An empty unquoted value, allowed above, never entered its value.)
  if (!SamePlace(after, harmless) && !rest.empty()) Fail("the value leaves its context", in, page);
  const Context end = EscapeText(Context{}, page).context;
  const Context harmless_end =
      EscapeText(Context{}, std::string(c.prefix) + "x" + std::string(c.suffix)).context;
  if (!(end == harmless_end)) Fail("the page ends in another context", in, page);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  for (std::size_t i = 0; i < std::size(kCases); ++i) {
    CheckCase(i, in, false);
    if (kCases[i].html_too) CheckCase(i, in, true);
  }
  return 0;
}
