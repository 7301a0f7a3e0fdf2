#include "tmpl/detail/escape/transition.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>

#include "text/text.h"
#include "tmpl/detail/escape/text.h"

namespace tmpl::detail::escape {
namespace {

constexpr std::string_view kHtmlSpace = " \t\n\f\r";
constexpr std::string_view kCommentStart = "<!--";
constexpr std::string_view kCommentEnd = "-->";

// One step of the tokenizer: the new context and the bytes it consumed.
struct Step {
  Context c;
  size_t n;
};

Step Fail(std::string err, std::string_view s) { return {ErrorContext(std::move(err)), s.size()}; }

bool IsAsciiAlpha(char x) { return (x >= 'a' && x <= 'z') || (x >= 'A' && x <= 'Z'); }
bool IsAsciiDigit(char x) { return x >= '0' && x <= '9'; }

size_t EatWhiteSpace(std::string_view s, size_t i) {
  while (i < s.size() && kHtmlSpace.find(s[i]) != std::string_view::npos) ++i;
  return i;
}

// In a tag, '/' separates attributes as white space does: a browser reads
// `<p/onclick=x>` and `<p a/onclick=x>` as having an onclick attribute.
bool IsTagSeparator(char x) { return x == '/' || kHtmlSpace.find(x) != std::string_view::npos; }

Element ElementByName(std::string_view lower) {
  if (lower == "script") return Element::kScript;
  if (lower == "style") return Element::kStyle;
  if (lower == "textarea") return Element::kTextarea;
  if (lower == "title") return Element::kTitle;
  return Element::kNone;
}

std::string_view ElementName(Element e) {
  switch (e) {
    case Element::kScript: return "script";
    case Element::kStyle: return "style";
    case Element::kTextarea: return "textarea";
    case Element::kTitle: return "title";
    case Element::kNone: break;
  }
  return "";
}

State ElementContentState(Element e) {
  switch (e) {
    case Element::kScript: return State::kJS;
    case Element::kStyle: return State::kCSS;
    case Element::kTextarea:
    case Element::kTitle: return State::kRCDATA;
    case Element::kNone: break;
  }
  return State::kText;
}

// Scans a tag name starting at i: a letter, then letters, digits, '-' and
// ':'. A custom element (<script-loader>) or a namespaced one (<svg:rect>)
// is one name to a browser, not <script> or <svg> followed by more.
size_t EatTagName(std::string_view s, size_t i) {
  if (i == s.size() || !IsAsciiAlpha(s[i])) return i;
  size_t j = i + 1;
  while (j < s.size() && (IsAsciiAlpha(s[j]) || IsAsciiDigit(s[j]) || s[j] == '-' || s[j] == ':')) ++j;
  return j;
}

// Scans an attribute name starting at i; characters that HTML parsers treat
// inconsistently there are an error.
Step EatAttrName(std::string_view s, size_t i, const Context& c) {
  for (size_t j = i; j < s.size(); ++j) {
    switch (s[j]) {
      case ' ': case '\t': case '\n': case '\f': case '\r': case '/': case '=': case '>':
        return {c, j};
      case '\'': case '"': case '<':
        return Fail(GoQuote(s.substr(j, 1)) + " in attribute name: " + GoQuote(s, 32), s);
      default:
        break;
    }
  }
  return {c, s.size()};
}

Step TText(const Context& c, std::string_view s) {
  size_t k = 0;
  while (true) {
    size_t i = s.find('<', k);
    if (i == std::string_view::npos || i + 1 == s.size()) return {c, s.size()};
    if (s.substr(i, 4) == kCommentStart) {
      Context d;
      d.state = State::kHTMLCmt;
      return {d, i + 4};
    }
    ++i;
    bool end = false;
    if (s[i] == '/') {
      if (i + 1 == s.size()) return {c, s.size()};
      end = true;
      ++i;
    }
    size_t j = EatTagName(s, i);
    if (j != i) {
      Context d;
      d.state = State::kTag;
      d.element = end ? Element::kNone : ElementByName(AsciiLower(s.substr(i, j - i)));
      d.needs_separator = true;
      return {d, j};
    }
    k = j;
  }
}

Step TTag(const Context& c, std::string_view s) {
  size_t i = 0;
  while (i < s.size() && IsTagSeparator(s[i])) ++i;
  if (i == s.size()) {
    Context d;
    d.state = State::kTag;
    d.element = c.element;
    return {d, s.size()};
  }
  if (s[i] == '>') {
    Context d;
    d.state = ElementContentState(c.element);
    d.element = c.element;
    d.script_start = d.state == State::kJS;
    return {d, i + 1};
  }
  Step name = EatAttrName(s, i, c);
  if (name.c.state == State::kError) return name;
  size_t j = name.n;
  // Without a separator a browser would take the name for more of the tag
  // name (`<p(="x y">` is a tag `p(="x` with an attribute y), or one of the
  // branches that led here would.
  if (i == j || (c.needs_separator && i == 0)) {
    return Fail("expected space, attr name, or end of tag, but got " + GoQuote(s.substr(i)), s);
  }
  std::string attr_name = AsciiLower(s.substr(i, j - i));
  Attr attr = Attr::kNone;
  if (c.element == Element::kScript && attr_name == "type") {
    attr = Attr::kScriptType;
  } else {
    switch (AttrType(attr_name)) {
      case ContentType::kURL: attr = Attr::kURL; break;
      case ContentType::kCSS: attr = Attr::kStyle; break;
      case ContentType::kJS: attr = Attr::kScript; break;
      case ContentType::kSrcset: attr = Attr::kSrcset; break;
      default: break;
    }
  }
  Context d;
  d.state = j == s.size() ? State::kAttrName : State::kAfterName;
  d.element = c.element;
  d.attr = attr;
  return {d, j};
}

Step TAttrName(const Context& c, std::string_view s) {
  if (c.needs_separator) {
    // Whatever the branches did, a separator leaves the tag before an
    // attribute name.
    Context d;
    d.state = State::kTag;
    d.element = c.element;
    d.needs_separator = true;
    return TTag(d, s);
  }
  Step st = EatAttrName(s, 0, c);
  if (st.c.state == State::kError) return st;
  if (st.n != s.size()) st.c.state = State::kAfterName;
  return st;
}

Step TAfterName(Context c, std::string_view s) {
  size_t i = EatWhiteSpace(s, 0);
  if (i == s.size()) return {std::move(c), s.size()};
  if (s[i] != '=') {
    // A valueless attribute, or the end of the tag.
    c.state = State::kTag;
    return {std::move(c), i};
  }
  c.state = State::kBeforeValue;
  return {std::move(c), i + 1};
}

Step TBeforeValue(Context c, std::string_view s) {
  size_t i = EatWhiteSpace(s, 0);
  if (i == s.size()) return {std::move(c), s.size()};
  Delim delim = Delim::kSpaceOrTagEnd;
  if (s[i] == '\'') {
    delim = Delim::kSingleQuote;
    ++i;
  } else if (s[i] == '"') {
    delim = Delim::kDoubleQuote;
    ++i;
  }
  c.state = AttrStartState(c.attr);
  c.delim = delim;
  return {std::move(c), i};
}

Step THTMLCmt(const Context& c, std::string_view s) {
  size_t i = s.find(kCommentEnd);
  if (i != std::string_view::npos) return {Context{}, i + 3};
  return {c, s.size()};
}

// Case-insensitive search for "</" + tag followed by a tag-ending byte ('\r'
// among them: a browser reads it as the '\n' it normalises it to).
size_t IndexTagEnd(std::string_view s, std::string_view tag) {
  constexpr std::string_view kSeparators = "> \t\n\f\r/";
  size_t from = 0;
  while (from < s.size()) {
    size_t i = s.find("</", from);
    if (i == std::string_view::npos) return i;
    size_t after = i + 2;
    if (after + tag.size() < s.size() && AsciiEqualFold(s.substr(after, tag.size()), tag) &&
        kSeparators.find(s[after + tag.size()]) != std::string_view::npos) {
      return i;
    }
    from = after;
  }
  return std::string_view::npos;
}

// Where the content of a script, style, title or textarea element ends in s:
// {Context{}, i} when its end tag starts at i, else {c, s.size()}.
Step TSpecialTagEnd(const Context& c, std::string_view s) {
  if (c.element != Element::kNone) {
    // In every JS state, literals and comments included, "</script" ends
    // the element, as a browser's tokenizer knows nothing of JavaScript.
    // (It cannot be kept open by "<!--" and "<script": those are dropped
    // with comments or written with "\x3C" in literals.)
    size_t i = IndexTagEnd(s, ElementName(c.element));
    if (i != std::string_view::npos) return {Context{}, i};
  }
  return {c, s.size()};
}

Step TURL(Context c, std::string_view s) {
  if (s.find_first_of("#?") != std::string_view::npos) {
    c.url_part = UrlPart::kQueryOrFrag;
  } else if (EatWhiteSpace(s, 0) != s.size() && c.url_part == UrlPart::kNone) {
    // URL attributes may start with spaces.
    c.url_part = UrlPart::kPreQuery;
  }
  return {std::move(c), s.size()};
}

bool IsJSIdentPart(unsigned char x) {
  return x == '$' || x == '_' || IsAsciiAlpha(static_cast<char>(x)) ||
         IsAsciiDigit(static_cast<char>(x));
}

// JS white space and line terminators, which a '/' may follow whatever the
// token before them.
bool IsJSSpace(uint32_t r) {
  switch (r) {
    case '\t': case '\n': case '\v': case '\f': case '\r': case ' ':
    case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F:
    case 0x3000: case 0xFEFF:
      return true;
    default:
      return r >= 0x2000 && r <= 0x200A;
  }
}

std::string_view TrimRightJSSpace(std::string_view s) {
  while (!s.empty()) {
    auto [r, n] = DecodeLastRune(s);
    if (!IsJSSpace(r) || (r == kRuneError && n == 1)) break;
    s.remove_suffix(n);
  }
  return s;
}

// Whether a '/' after JS text `s` would start a regexp or a division.
JsCtx NextJSCtx(std::string_view s, JsCtx preceding) {
  s = TrimRightJSSpace(s);
  if (s.empty()) return preceding;
  const char last = s.back();
  const size_t n = s.size();
  switch (last) {
    case '+':
    case '-': {
      // "++" and "--" end operands; a single (or odd run of) + or - is an
      // operator before an operand.
      size_t start = n - 1;
      while (start > 0 && s[start - 1] == last) --start;
      return (n - start) % 2 == 1 ? JsCtx::kRegexp : JsCtx::kDivOp;
    }
    case '.':
      // "42." is a number.
      if (n != 1 && IsAsciiDigit(s[n - 2])) return JsCtx::kDivOp;
      return JsCtx::kRegexp;
    case ',': case '<': case '>': case '=': case '*': case '%': case '&': case '|':
    case '^': case '?': case '!': case '~': case '(': case '[': case ':': case ';':
    case '{': case '}':
      // '}' may end an object literal before a division, but in practice
      // it ends a block before a regexp statement.
      return JsCtx::kRegexp;
    default: {
      size_t j = n;
      while (j > 0 && IsJSIdentPart(static_cast<unsigned char>(s[j - 1]))) --j;
      static constexpr std::array<std::string_view, 14> kRegexpPrecederKeywords = {
          "break", "case", "continue", "delete", "do", "else", "finally", "in",
          "instanceof", "return", "throw", "try", "typeof", "void"};
      std::string_view word = s.substr(j);
      for (std::string_view kw : kRegexpPrecederKeywords) {
        if (word == kw) return JsCtx::kRegexp;
      }
      return JsCtx::kDivOp;
    }
  }
}

// The next byte at or after `from` that may change the JS state: quotes,
// '/', the HTML-like comment openers "<!--" and "-->", and braces while
// inside a template literal's substitution.
size_t FindJSSpecial(std::string_view s, size_t from, bool track_braces) {
  for (size_t i = from; i < s.size(); ++i) {
    switch (s[i]) {
      case '"': case '\'': case '`': case '/':
        return i;
      case '<':
        if (s.substr(i, 4) == kCommentStart) return i;
        break;
      case '-':
        if (s.substr(i, 3) == kCommentEnd) return i;
        break;
      case '{': case '}':
        if (track_braces) return i;
        break;
      default:
        break;
    }
  }
  return std::string_view::npos;
}

Step TJS(Context c, std::string_view s) {
  if (c.script_start) {
    c.script_start = false;
    // A hashbang comment exists only as the first bytes of a script.
    if (s.starts_with("#!")) {
      c.state = State::kJSLineCmt;
      return {std::move(c), 2};
    }
  }
  size_t i = FindJSSpecial(s, 0, !c.js_brace_depth.empty());
  if (i == std::string_view::npos) {
    c.js_ctx = NextJSCtx(s, c.js_ctx);
    return {std::move(c), s.size()};
  }
  c.js_ctx = NextJSCtx(s.substr(0, i), c.js_ctx);
  switch (s[i]) {
    case '"':
      c.state = State::kJSDqStr;
      c.js_ctx = JsCtx::kRegexp;
      break;
    case '\'':
      c.state = State::kJSSqStr;
      c.js_ctx = JsCtx::kRegexp;
      break;
    case '`':
      c.state = State::kJSTmplLit;
      c.js_ctx = JsCtx::kRegexp;
      break;
    case '/':
      if (i + 1 < s.size() && s[i + 1] == '/') {
        c.state = State::kJSLineCmt;
        ++i;
      } else if (i + 1 < s.size() && s[i + 1] == '*') {
        c.state = State::kJSBlockCmt;
        ++i;
      } else if (c.js_ctx == JsCtx::kRegexp) {
        c.state = State::kJSRegexp;
      } else if (c.js_ctx == JsCtx::kDivOp) {
        c.js_ctx = JsCtx::kRegexp;
      } else {
        return Fail("'/' could start a division or regexp: " + GoQuote(s.substr(i), 32), s);
      }
      break;
    case '<':
      // "<!--" and "-->" start comments that run to the end of the line.
      c.state = State::kJSHTMLOpenCmt;
      i += 3;
      break;
    case '-':
      c.state = State::kJSHTMLCloseCmt;
      i += 2;
      break;
    case '{':
      ++c.js_brace_depth.back();
      break;
    case '}':
      if (--c.js_brace_depth.back() < 0) {
        // The end of a substitution: back in the template literal.
        c.js_brace_depth.pop_back();
        c.state = State::kJSTmplLit;
      }
      break;
  }
  return {std::move(c), i + 1};
}

// JS strings and regexp literals.
Step TJSDelimited(Context c, std::string_view s) {
  std::string_view specials = "\\\"";
  if (c.state == State::kJSSqStr) specials = "\\'";
  if (c.state == State::kJSRegexp) specials = "\\/[]";
  size_t k = 0;
  bool in_charset = false;
  while (true) {
    size_t i = s.find_first_of(specials, k);
    if (i == std::string_view::npos) break;
    switch (s[i]) {
      case '\\':
        ++i;
        if (i == s.size()) {
          return Fail("unfinished escape sequence in JS string: " + GoQuote(s), s);
        }
        break;
      case '[':
        in_charset = true;
        break;
      case ']':
        in_charset = false;
        break;
      case '/':
        // The '/' of a "</script" in a regexp does not close it; the text
        // escaping rewrites the tag.
        if (i > 0 && i + 7 <= s.size() && AsciiEqualFold(s.substr(i - 1, 8), "</script")) {
          ++i;
          break;
        }
        [[fallthrough]];
      default:
        if (!in_charset) {
          c.state = State::kJS;
          c.js_ctx = JsCtx::kDivOp;
          return {std::move(c), i + 1};
        }
        break;
    }
    k = i + 1;
  }
  if (in_charset) {
    return Fail("unfinished JS regexp charset: " + GoQuote(s), s);
  }
  return {std::move(c), s.size()};
}

Step TJSTmplLit(Context c, std::string_view s) {
  size_t k = 0;
  while (true) {
    size_t i = s.find_first_of("`\\$", k);
    if (i == std::string_view::npos) break;
    switch (s[i]) {
      case '\\':
        ++i;
        if (i == s.size()) {
          return Fail("unfinished escape sequence in JS string: " + GoQuote(s), s);
        }
        break;
      case '$':
        if (i + 1 < s.size() && s[i + 1] == '{') {
          c.js_brace_depth.push_back(0);
          c.state = State::kJS;
          return {std::move(c), i + 2};
        }
        break;
      case '`':
        // A '/' after the literal divides it, as after a string; html/template
        // leaves the regexp context here, which would put the next action
        // unquoted into code.
        c.state = State::kJS;
        c.js_ctx = JsCtx::kDivOp;
        return {std::move(c), i + 1};
    }
    k = i + 1;
  }
  return {std::move(c), s.size()};
}

Step TBlockCmt(Context c, std::string_view s) {
  size_t i = s.find("*/");
  if (i == std::string_view::npos) return {std::move(c), s.size()};
  c.state = c.state == State::kJSBlockCmt ? State::kJS : State::kCSS;
  return {std::move(c), i + 2};
}

Step TLineCmt(Context c, std::string_view s) {
  size_t i;
  State end;
  if (c.state == State::kCSSLineCmt) {
    i = s.find_first_of("\n\f\r");
    end = State::kCSS;
  } else {
    // JS line terminators include U+2028 and U+2029.
    i = s.find_first_of("\n\r");
    size_t ls = s.find("\u2028");
    size_t ps = s.find("\u2029");
    i = std::min({i, ls, ps});
    end = State::kJS;
  }
  if (i == std::string_view::npos) return {std::move(c), s.size()};
  c.state = end;
  // The terminator is left for the JS state: it is not part of the comment.
  return {std::move(c), i};
}

bool EndsWithCSSKeyword(std::string_view b, std::string_view kw) {
  if (b.size() < kw.size()) return false;
  size_t i = b.size() - kw.size();
  if (i != 0) {
    // The keyword must not be the end of a longer name.
    auto [r, n] = DecodeLastRune(b.substr(0, i));
    if (IsCSSNmchar(r)) return false;
  }
  return AsciiEqualFold(b.substr(i), kw);
}

Step TCSS(Context c, std::string_view s) {
  size_t k = 0;
  while (true) {
    size_t i = s.find_first_of("(\"'/", k);
    if (i == std::string_view::npos) return {std::move(c), s.size()};
    switch (s[i]) {
      case '(': {
        std::string_view p = s.substr(0, i);
        while (!p.empty() && kHtmlSpace.find(p.back()) != std::string_view::npos) p.remove_suffix(1);
        if (EndsWithCSSKeyword(p, "url")) {
          size_t j = EatWhiteSpace(s, i + 1);
          if (j != s.size() && s[j] == '"') {
            c.state = State::kCSSDqURL;
            ++j;
          } else if (j != s.size() && s[j] == '\'') {
            c.state = State::kCSSSqURL;
            ++j;
          } else {
            c.state = State::kCSSURL;
          }
          return {std::move(c), j};
        }
        break;
      }
      case '/':
        if (i + 1 < s.size()) {
          if (s[i + 1] == '/') {
            c.state = State::kCSSLineCmt;
            return {std::move(c), i + 2};
          }
          if (s[i + 1] == '*') {
            c.state = State::kCSSBlockCmt;
            return {std::move(c), i + 2};
          }
        }
        break;
      case '"':
        c.state = State::kCSSDqStr;
        return {std::move(c), i + 1};
      case '\'':
        c.state = State::kCSSSqStr;
        return {std::move(c), i + 1};
    }
    k = i + 1;
  }
}

// CSS strings and url(...), whose content is tracked as a URL.
Step TCSSStr(Context c, std::string_view s) {
  std::string_view end_and_esc;
  switch (c.state) {
    case State::kCSSDqStr:
    case State::kCSSDqURL: end_and_esc = "\\\""; break;
    case State::kCSSSqStr:
    case State::kCSSSqURL: end_and_esc = "\\'"; break;
    default: end_and_esc = "\\\t\n\f\r )"; break;  // unquoted url(...)
  }
  size_t k = 0;
  while (true) {
    size_t i = s.find_first_of(end_and_esc, k);
    if (i == std::string_view::npos) {
      Step st = TURL(std::move(c), DecodeCSS(s.substr(k)));
      return {std::move(st.c), s.size()};
    }
    if (s[i] == '\\') {
      ++i;
      if (i == s.size()) {
        return Fail("unfinished escape sequence in CSS string: " + GoQuote(s), s);
      }
    } else {
      c.state = State::kCSS;
      return {std::move(c), i + 1};
    }
    c = TURL(std::move(c), DecodeCSS(s.substr(0, i + 1))).c;
    k = i + 1;
  }
}

Step Transition(const Context& c, std::string_view s) {
  switch (c.state) {
    case State::kText: return TText(c, s);
    case State::kTag: return TTag(c, s);
    case State::kAttrName: return TAttrName(c, s);
    case State::kAfterName: return TAfterName(c, s);
    case State::kBeforeValue: return TBeforeValue(c, s);
    case State::kHTMLCmt: return THTMLCmt(c, s);
    case State::kURL:
    case State::kSrcset: return TURL(c, s);
    case State::kJS: return TJS(c, s);
    case State::kJSDqStr:
    case State::kJSSqStr:
    case State::kJSRegexp: return TJSDelimited(c, s);
    case State::kJSTmplLit: return TJSTmplLit(c, s);
    case State::kJSBlockCmt:
    case State::kCSSBlockCmt: return TBlockCmt(c, s);
    case State::kJSLineCmt:
    case State::kJSHTMLOpenCmt:
    case State::kJSHTMLCloseCmt:
    case State::kCSSLineCmt: return TLineCmt(c, s);
    case State::kCSS: return TCSS(c, s);
    case State::kCSSDqStr:
    case State::kCSSSqStr:
    case State::kCSSDqURL:
    case State::kCSSSqURL:
    case State::kCSSURL: return TCSSStr(c, s);
    case State::kRCDATA:
    case State::kAttr:
    case State::kError:
    case State::kDead: break;
  }
  return {c, s.size()};
}

bool IsJSType(std::string_view mime) {
  mime = mime.substr(0, mime.find(';'));
  std::string m = AsciiLower(TrimSpace(mime));
  static constexpr std::array<std::string_view, 19> kJSTypes = {
      "application/ecmascript", "application/javascript", "application/json",
      "application/ld+json",    "application/x-ecmascript", "application/x-javascript",
      "module",                 "text/ecmascript",        "text/javascript",
      "text/javascript1.0",     "text/javascript1.1",     "text/javascript1.2",
      "text/javascript1.3",     "text/javascript1.4",     "text/javascript1.5",
      "text/jscript",           "text/livescript",        "text/x-ecmascript",
      "text/x-javascript"};
  return std::find(kJSTypes.begin(), kJSTypes.end(), m) != kJSTypes.end();
}

// One step over s, taking attribute values as a whole: inside a value the
// text is decoded from HTML before the value's own tokenizer sees it.
Step ContextAfterText(const Context& c, std::string_view s) {
  if (c.delim == Delim::kNone) {
    Step end = TSpecialTagEnd(c, s);
    if (end.n == 0) return end;  // an end tag starts here
    return Transition(c, s.substr(0, end.n));
  }

  std::string_view delim_ends = c.delim == Delim::kDoubleQuote   ? "\""
                                : c.delim == Delim::kSingleQuote ? "'"
                                                                 : " \t\n\f\r>";
  size_t i = s.find_first_of(delim_ends);
  if (i == std::string_view::npos) i = s.size();
  if (c.delim == Delim::kSpaceOrTagEnd) {
    // HTML parsers disagree on these in unquoted values.
    size_t j = s.substr(0, i).find_first_of("\"'<=`");
    if (j != std::string_view::npos) {
      return Fail(GoQuote(s.substr(j, 1)) + " in unquoted attr: " + GoQuote(s.substr(0, i)), s);
    }
  }
  if (i == s.size()) {
    // The value goes on past this text.
    std::string u = UnescapeHtml(s);
    Context d = c;
    std::string_view rest = u;
    while (!rest.empty()) {
      Step st = Transition(d, rest);
      d = std::move(st.c);
      rest.remove_prefix(st.n);
    }
    return {std::move(d), s.size()};
  }

  Element element = c.element;
  // A script of another type than JavaScript holds no JavaScript.
  if (c.state == State::kAttr && c.element == Element::kScript && c.attr == Attr::kScriptType &&
      !IsJSType(s.substr(0, i))) {
    element = Element::kNone;
  }
  if (c.delim != Delim::kSpaceOrTagEnd) ++i;  // the closing quote
  // Leaving the value, only the element is kept.
  Context d;
  d.state = State::kTag;
  d.element = element;
  return {std::move(d), i};
}

// Writes "<script", "<!--" and "</script" (here never an end tag, as in
// "</scripty") of JS literal text with their '<' as "\x3C", so a browser's
// script-data parser never reaches the states in which "</script>" would not
// end the script.
void AppendNeutralisedScriptTags(std::string& out, std::string_view s) {
  size_t written = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '<') continue;
    std::string_view rest = s.substr(i + 1);
    if (AsciiEqualFold(rest.substr(0, 6), "script") ||
        AsciiEqualFold(rest.substr(0, 7), "/script") || rest.substr(0, 3) == "!--") {
      out.append(s.substr(written, i - written));
      out.append("\\x3C");
      written = i + 1;
    }
  }
  out.append(s.substr(written));
}

}  // namespace

ContentType AttrType(std::string_view name) {
  if (name.starts_with("data-")) {
    name.remove_prefix(5);
  } else if (size_t colon = name.find(':'); colon != std::string_view::npos) {
    if (name.substr(0, colon) == "xmlns") return ContentType::kURL;
    name.remove_prefix(colon + 1);
  }
  if (auto t = KnownAttrType(name)) return *t;
  if (name.starts_with("on")) return ContentType::kJS;
  if (name.find("src") != std::string_view::npos || name.find("uri") != std::string_view::npos ||
      name.find("url") != std::string_view::npos) {
    return ContentType::kURL;
  }
  return ContentType::kPlain;
}

TextResult EscapeText(const Context& start, std::string_view s) {
  TextResult r{start, {}};
  Context& c = r.context;
  std::string& b = r.out;
  size_t written = 0, i = 0;
  while (i != s.size()) {
    Step st = ContextAfterText(c, s.substr(i));
    Context& c1 = st.c;
    size_t i1 = i + st.n;
    if (c.state == State::kText || c.state == State::kRCDATA) {
      // A '<' that starts no tag is written as "&lt;" (a doctype stays).
      size_t end = i1;
      if (c1.state != c.state) {
        for (size_t j = end; j > i; --j) {
          if (s[j - 1] == '<') {
            end = j - 1;
            break;
          }
        }
      }
      for (size_t j = i; j < end; ++j) {
        if (s[j] == '<' && !text::AsciiHasPrefixFold(s.substr(j), "<!DOCTYPE")) {
          b.append(s.substr(written, j - written));
          b.append("&lt;");
          written = j + 1;
        }
      }
    } else if (IsComment(c.state) && c.delim == Delim::kNone) {
      // A dropped JS block comment still separates tokens, and one holding
      // a line break still ends a line; the step of no bytes at an end tag
      // that cuts one short adds nothing.
      if (c.state == State::kJSBlockCmt && i1 != i) {
        std::string_view cmt = s.substr(written, i1 - written);
        bool has_newline = cmt.find_first_of("\n\r") != std::string_view::npos ||
                           cmt.find("\u2028") != std::string_view::npos ||
                           cmt.find("\u2029") != std::string_view::npos;
        b.push_back(has_newline ? '\n' : ' ');
      } else if (c.state == State::kCSSBlockCmt) {
        b.push_back(' ');
      }
      written = i1;
    }
    if (c.state != c1.state && IsComment(c1.state) && c1.delim == Delim::kNone) {
      // Keep the text before the comment's opening.
      size_t cs = i1 - 2;
      if (c1.state == State::kHTMLCmt || c1.state == State::kJSHTMLOpenCmt) {
        cs -= 2;  // "<!--"
      } else if (c1.state == State::kJSHTMLCloseCmt) {
        cs -= 1;  // "-->"
      }
      b.append(s.substr(written, cs - written));
      written = i1;
    }
    if (c.element == Element::kScript && IsInScriptLiteral(c.state) && c.delim == Delim::kNone) {
      b.append(s.substr(written, i - written));
      AppendNeutralisedScriptTags(b, s.substr(i, i1 - i));
      written = i1;
    }
    if (i == i1 && c.state == c1.state) {
      // No progress: cannot happen with the transitions above.
      r.context = ErrorContext("internal error: no progress escaping text " + GoQuote(s.substr(i), 32));
      return r;
    }
    c = std::move(c1);
    i = i1;
  }
  if (c.state == State::kError) return r;
  if (!IsComment(c.state) || c.delim != Delim::kNone) b.append(s.substr(written));
  return r;
}

std::string StripTags(std::string_view html) {
  std::string b;
  Context c;
  size_t i = 0;
  bool all_text = true;
  while (i != html.size()) {
    std::string_view rest = html.substr(i);
    if (c.delim == Delim::kNone) {
      // Element content is skipped to its end tag, never parsed as JS or
      // CSS; only title and textarea content is text.
      bool in_tag = c.state == State::kTag || c.state == State::kAttrName ||
                    c.state == State::kAfterName || c.state == State::kBeforeValue ||
                    c.state == State::kAttr;
      Step st = c.element != Element::kNone && !in_tag ? TSpecialTagEnd(c, rest)
                                                        : Transition(c, rest);
      size_t i1 = i + st.n;
      if (c.state == State::kText || c.state == State::kRCDATA) {
        size_t j = i1;
        if (st.c.state != c.state) {
          for (size_t j1 = j; j1 > i; --j1) {
            if (html[j1 - 1] == '<') {
              j = j1 - 1;
              break;
            }
          }
        }
        b.append(html.substr(i, j - i));
      } else {
        all_text = false;
      }
      c = std::move(st.c);
      // Only text is kept: a tag name run on with more (`<p(>`) is a tag
      // to skip, not a fault that drops the rest.
      c.needs_separator = false;
      i = i1;
      continue;
    }
    std::string_view delim_ends = c.delim == Delim::kDoubleQuote   ? "\""
                                  : c.delim == Delim::kSingleQuote ? "'"
                                                                   : " \t\n\f\r>";
    size_t i1 = html.find_first_of(delim_ends, i);
    if (i1 == std::string_view::npos) break;
    if (c.delim != Delim::kSpaceOrTagEnd) ++i1;
    Context d;
    d.state = State::kTag;
    d.element = c.element;
    c = std::move(d);
    i = i1;
  }
  if (all_text) return std::string(html);
  if (c.state == State::kText || c.state == State::kRCDATA) b.append(html.substr(i));
  return b;
}

}  // namespace tmpl::detail::escape
