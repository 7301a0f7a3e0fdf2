/*
 * Names, adjusts and merges the contexts an HTML template escaper tracks: where in markup, script,
 * style or a URL a point of the output lies. Join reconciles the contexts two branches end in,
 * using Nudge for pairs that differ by a step needing no input, and returns an error context when
 * no single one fits both. Mangle turns a context into a suffix on a template's name, so that one
 * template can be kept apart per calling context. Mangle and ToString build their text from the
 * name tables.
 */
#include "tmpl/detail/escape/context.h"

#include <array>

namespace tmpl::detail::escape {
namespace {

// Name indexes each of these tables by the enum's numeric value, so entries must stay in the order
// of the enumerators; a swapped pair would still build.
constexpr std::array<std::string_view, 29> kStateNames = {
    "stateText",         "stateTag",          "stateAttrName",
    "stateAfterName",    "stateBeforeValue",  "stateHTMLCmt",
    "stateRCDATA",       "stateAttr",         "stateURL",
    "stateSrcset",       "stateJS",           "stateJSDqStr",
    "stateJSSqStr",      "stateJSTmplLit",    "stateJSRegexp",
    "stateJSBlockCmt",   "stateJSLineCmt",    "stateJSHTMLOpenCmt",
    "stateJSHTMLCloseCmt", "stateCSS",        "stateCSSDqStr",
    "stateCSSSqStr",     "stateCSSDqURL",     "stateCSSSqURL",
    "stateCSSURL",       "stateCSSBlockCmt",  "stateCSSLineCmt",
    "stateError",        "stateDead",
};
constexpr std::array<std::string_view, 4> kDelimNames = {
    "delimNone", "delimDoubleQuote", "delimSingleQuote", "delimSpaceOrTagEnd"};
constexpr std::array<std::string_view, 4> kUrlPartNames = {
    "urlPartNone", "urlPartPreQuery", "urlPartQueryOrFrag", "urlPartUnknown"};
constexpr std::array<std::string_view, 3> kJsCtxNames = {
    "jsCtxRegexp", "jsCtxDivOp", "jsCtxUnknown"};
constexpr std::array<std::string_view, 6> kAttrNames = {
    "attrNone", "attrScript", "attrScriptType", "attrStyle", "attrURL", "attrSrcset"};
constexpr std::array<std::string_view, 5> kElementNames = {
    "elementNone", "elementScript", "elementStyle", "elementTextarea", "elementTitle"};

}  // namespace

State AttrStartState(Attr a) {
  switch (a) {
    case Attr::kScript: return State::kJS;
    case Attr::kStyle: return State::kCSS;
    case Attr::kURL: return State::kURL;
    case Attr::kSrcset: return State::kSrcset;
    case Attr::kNone:
    case Attr::kScriptType: break;
  }
  return State::kAttr;
}

std::string_view Name(State s) { return kStateNames[static_cast<size_t>(s)]; }
std::string_view Name(Delim d) { return kDelimNames[static_cast<size_t>(d)]; }
std::string_view Name(UrlPart u) { return kUrlPartNames[static_cast<size_t>(u)]; }
std::string_view Name(JsCtx j) { return kJsCtxNames[static_cast<size_t>(j)]; }
std::string_view Name(Attr a) { return kAttrNames[static_cast<size_t>(a)]; }
std::string_view Name(Element e) { return kElementNames[static_cast<size_t>(e)]; }

std::string ToString(const Context& c) {
  std::string s = "{";
  for (std::string_view part : {Name(c.state), Name(c.delim), Name(c.url_part),
                                Name(c.js_ctx), Name(c.attr), Name(c.element)}) {
    s.append(part);
    s.push_back(' ');
  }
  s.append(c.state == State::kError ? c.err : "<nil>");
  s.push_back('}');
  return s;
}

std::string Mangle(const Context& c, const std::string& name) {
  // In the text state the name stays as written, whatever the other fields hold. Other states add
  // just the fields that differ from the values tested below, as in
  // "x$htmltemplate_stateJS_jsCtxDivOp_elementScript".
  if (c.state == State::kText) return name;
  std::string s = name + "$htmltemplate_";
  s.append(Name(c.state));
  auto add = [&s](std::string_view part) {
    s.push_back('_');
    s.append(part);
  };
  if (c.delim != Delim::kNone) add(Name(c.delim));
  if (c.url_part != UrlPart::kNone) add(Name(c.url_part));
  if (c.js_ctx != JsCtx::kRegexp) add(Name(c.js_ctx));
  // Template literal nesting changes what a call's text means, so it is part
  // of the specialisation.
  for (int depth : c.js_brace_depth) add("jsBraceDepth" + std::to_string(depth));
  if (c.attr != Attr::kNone) add(Name(c.attr));
  if (c.element != Element::kNone) add(Name(c.element));
  if (c.needs_separator) add("needsSeparator");
  return s;
}

Context ErrorContext(std::string err) {
  Context c;
  c.state = State::kError;
  c.err = std::move(err);
  return c;
}

bool IsComment(State s) {
  switch (s) {
    case State::kHTMLCmt:
    case State::kJSBlockCmt:
    case State::kJSLineCmt:
    case State::kJSHTMLOpenCmt:
    case State::kJSHTMLCloseCmt:
    case State::kCSSBlockCmt:
    case State::kCSSLineCmt:
      return true;
    default:
      return false;
  }
}

bool IsInScriptLiteral(State s) {
  return s == State::kJSDqStr || s == State::kJSSqStr || s == State::kJSTmplLit ||
         s == State::kJSRegexp;
}

// Moves on from a state between tokens to the one where a name or an unquoted value begins. A
// second call changes nothing, since none of the resulting states is among the three handled here.
Context Nudge(Context c) {
  switch (c.state) {
    case State::kTag:
      c.state = State::kAttrName;
      break;
    case State::kBeforeValue:
      // The start state depends on `attr`, so it is taken before `attr` is cleared: attr kURL
      // gives state kURL with attr kNone.
      c.state = AttrStartState(c.attr);
      c.delim = Delim::kSpaceOrTagEnd;
      c.attr = Attr::kNone;
      break;
    case State::kAfterName:
      c.state = State::kAttrName;
      c.attr = Attr::kNone;
      break;
    default:
      break;
  }
  return c;
}

Context Join(const Context& a0, const Context& b0, std::string_view node_name) {
  if (a0.state == State::kError) return a0;
  if (b0.state == State::kError) return b0;
  // A dead branch gives way to the other side, flags included; two dead ones stay dead.
  if (a0.state == State::kDead) return b0;
  if (b0.state == State::kDead) return a0;
  Context a = a0, b = b0;
  // One side having a flag is enough. Setting both copies alike keeps a difference in these flags
  // from failing the comparisons below.
  a.needs_separator = b.needs_separator = a0.needs_separator || b0.needs_separator;
  a.script_start = b.script_start = a0.script_start || b0.script_start;
  if (a == b) return a;

  Context c = a;
  // With b's value copied in, equality means that nothing else differs. So urlPartPreQuery against
  // urlPartQueryOrFrag joins as urlPartUnknown, while a pair that also differs in js_ctx passes
  // neither this test nor the next.
  c.url_part = b.url_part;
  if (c == b) {
    c.url_part = UrlPart::kUnknown;
    return c;
  }
  c = a;
  c.js_ctx = b.js_ctx;
  if (c == b) {
    c.js_ctx = JsCtx::kUnknown;
    return c;
  }
  // A nudged context may join an unnudged one: in `<p title={{if .C}}{{.}}{{end}}`
  // both branches end in an unquoted value.
  Context na = Nudge(a), nb = Nudge(b);
  // True when nudging changed at least one side. The inner call gets contexts that nudging leaves
  // alone, so the recursion goes one level deep at most.
  if (!(na == a && nb == b)) {
    Context e = Join(na, nb, node_name);
    // In `<p {{if .C}}a{{end}}` one branch is inside a name, the other
    // before any: only a separator or '>' means the same after both.
    if (e.state == State::kAttrName) e.needs_separator = true;
    // A failed inner join is dropped, so the message below shows the contexts as they were before
    // nudging.
    if (e.state != State::kError) return e;
  }
  std::string err = "{{";
  err.append(node_name);
  err.append("}} branches end in different contexts: ");
  err.append(ToString(a));
  err.append(", ");
  err.append(ToString(b));
  return ErrorContext(std::move(err));
}

}  // namespace tmpl::detail::escape
