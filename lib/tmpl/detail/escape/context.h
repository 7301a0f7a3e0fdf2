// The escaping context: where in an HTML document a run of template text or
// an action's output lands. The escape pass threads a Context through each
// template; the transition functions advance it over literal text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tmpl::detail {
struct Tree;
}

namespace tmpl::detail::escape {

// The lexical state of the HTML/CSS/JS/URL tokenizer.
enum class State : std::uint8_t {
  kText,            // HTML element content
  kTag,             // inside a tag, before an attribute name
  kAttrName,        // inside an attribute name
  kAfterName,       // after an attribute name, before any '='
  kBeforeValue,     // after '=', before the value
  kHTMLCmt,         // inside <!-- ... -->
  kRCDATA,          // <title> or <textarea> content
  kAttr,            // plain attribute value
  kURL,             // URL attribute value
  kSrcset,          // srcset attribute value
  kJS,              // JavaScript outside literals and comments
  kJSDqStr,         // JS "..." string
  kJSSqStr,         // JS '...' string
  kJSTmplLit,       // JS `...` template literal
  kJSRegexp,        // JS /.../ regular expression literal
  kJSBlockCmt,      // JS /* ... */ comment
  kJSLineCmt,       // JS // comment
  kJSHTMLOpenCmt,   // JS <!-- comment (runs to end of line)
  kJSHTMLCloseCmt,  // JS --> comment (runs to end of line)
  kCSS,             // CSS outside strings and comments
  kCSSDqStr,        // CSS "..." string
  kCSSSqStr,        // CSS '...' string
  kCSSDqURL,        // CSS url("...")
  kCSSSqURL,        // CSS url('...')
  kCSSURL,          // CSS url(...) unquoted
  kCSSBlockCmt,     // CSS /* ... */ comment
  kCSSLineCmt,      // CSS // comment
  kError,           // unrecoverable; Context::err says why
  kDead,            // unreachable (after {{break}} or {{continue}})
};

// How the current attribute value ends.
enum class Delim : std::uint8_t { kNone, kDoubleQuote, kSingleQuote, kSpaceOrTagEnd };

// Which part of a URL the context is in.
enum class UrlPart : std::uint8_t { kNone, kPreQuery, kQueryOrFrag, kUnknown };

// Whether a '/' in JavaScript would start a regexp or a division.
enum class JsCtx : std::uint8_t { kRegexp, kDivOp, kUnknown };

// The kind of the attribute whose value is being read.
enum class Attr : std::uint8_t { kNone, kScript, kScriptType, kStyle, kURL, kSrcset };

// Elements whose content is not ordinary HTML.
enum class Element : std::uint8_t { kNone, kScript, kStyle, kTextarea, kTitle };

struct Context {
  State state = State::kText;
  Delim delim = Delim::kNone;
  UrlPart url_part = UrlPart::kNone;
  JsCtx js_ctx = JsCtx::kRegexp;
  // Open `${` substitutions of enclosing template literals, innermost last;
  // each entry counts the '{' opened inside that substitution.
  std::vector<int> js_brace_depth;
  Attr attr = Attr::kNone;
  Element element = Element::kNone;
  // kTag or kAttrName where the next byte must be white space, '/' or '>':
  // straight after a tag name (a browser's tag name runs to one of them, so
  // nothing else starts an attribute there), and where branches disagree on
  // whether an attribute name has begun (then '=' or more name is read two
  // ways).
  bool needs_separator = false;
  // kJS where a script element's text may start, the one place a hashbang
  // comment can: right after <script ...>, and at the start of a template
  // called in script code (elsewhere a `#!` is a syntax error that stops
  // the whole script, so reading it as a comment there is harmless).
  bool script_start = false;
  // Why the state is kError (without the template position), and where:
  // `err_location` ("name:line:col", taken when the error arose, since the
  // tree may be a discarded specialisation by the time it is reported), else
  // line `err_line` (when not 0) of the template being escaped, else just
  // that template.
  std::string err;
  std::string err_location;
  int err_line = 0;

  friend bool operator==(const Context&, const Context&) = default;
};

std::string_view Name(State s);
std::string_view Name(Delim d);
std::string_view Name(UrlPart u);
std::string_view Name(JsCtx j);
std::string_view Name(Attr a);
std::string_view Name(Element e);

// The printable form used in error messages:
// "{stateAttr delimDoubleQuote urlPartNone jsCtxRegexp attrNone elementNone <nil>}".
std::string ToString(const Context& c);

// The suffix that names a copy of template `name` specialised for `c`; the
// name itself for the HTML text context.
std::string Mangle(const Context& c, const std::string& name);

// A context in kError state with the message `err`.
Context ErrorContext(std::string err);

// The state in which a value of an attribute of kind `a` starts.
State AttrStartState(Attr a);

bool IsComment(State s);
// JS string, template literal or regexp states.
bool IsInScriptLiteral(State s);

// Resolves the states in which an action's position is still undecided: in
// `<a {{.}}` the action names an attribute, in `<a b={{.}}` it is an unquoted
// value.
Context Nudge(Context c);

// The context after either of two branches ran, or a kError context naming
// `node_name` ("if", "range", "with") when they cannot be reconciled. A flag
// set in either branch holds after both: each only narrows what may follow.
Context Join(const Context& a, const Context& b, std::string_view node_name);

}  // namespace tmpl::detail::escape
