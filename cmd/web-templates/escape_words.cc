/*
 * Rewrites template escaping errors by swapping the engine's context structures for phrases and
 * adding at most one piece of advice. InAuthorsWords scans the message for structures and hands
 * the inside of each to describe, which looks its words up in kWords. The advice comes from kHints
 * and is chosen by phrases in the original message. Both tables are constant, so a call depends on
 * nothing but its input.
 */
#include "escape_words.h"

#include <map>
#include <sstream>
#include <string_view>
#include <vector>

namespace web_templates {
namespace {

// Keys must match a whole word of the structure exactly. Words without an entry, such as
// elementNone or jsCtxRegexp, are dropped from the description, so a new entry is all it takes to
// have one mentioned.
const std::map<std::string_view, std::string_view> kWords = {
    {"stateText", "in the page's text"},
    {"stateTag", "inside a tag, between attributes"},
    {"stateAttrName", "in an attribute's name"},
    {"stateAfterName", "after an attribute's name"},
    {"stateBeforeValue", "after an attribute's '='"},
    {"stateHTMLCmt", "in an HTML comment"},
    {"stateRCDATA", "in the text of a <title> or <textarea>"},
    {"stateAttr", "in an attribute's value"},
    {"stateURL", "in a URL"},
    {"stateSrcset", "in a srcset list"},
    {"stateJS", "in JavaScript"},
    {"stateJSDqStr", "in a JavaScript string in double quotes"},
    {"stateJSSqStr", "in a JavaScript string in single quotes"},
    {"stateJSTmplLit", "in a JavaScript template literal"},
    {"stateJSRegexp", "in a JavaScript regular expression"},
    {"stateJSBlockCmt", "in a JavaScript /* comment */"},
    {"stateJSLineCmt", "in a JavaScript // comment"},
    {"stateJSHTMLOpenCmt", "in a JavaScript <!-- comment"},
    {"stateJSHTMLCloseCmt", "in a JavaScript --> comment"},
    {"stateCSS", "in CSS"},
    {"stateCSSDqStr", "in a CSS string in double quotes"},
    {"stateCSSSqStr", "in a CSS string in single quotes"},
    {"stateCSSDqURL", "in a CSS url(\"…\")"},
    {"stateCSSSqURL", "in a CSS url('…')"},
    {"stateCSSURL", "in a CSS url(…)"},
    {"stateCSSBlockCmt", "in a CSS /* comment */"},
    {"stateCSSLineCmt", "in a CSS // comment"},
    {"stateError", "after an earlier error"},
    {"stateDead", "after a {{break}} or {{continue}}"},
    {"delimDoubleQuote", "inside double quotes"},
    {"delimSingleQuote", "inside single quotes"},
    {"delimSpaceOrTagEnd", "in an unquoted value"},
    {"urlPartPreQuery", "before its '?'"},
    {"urlPartQueryOrFrag", "in its query or '#' part"},
    {"urlPartUnknown", "at a point that differs by branch"},
    {"attrScript", "of an event handler (on…)"},
    {"attrScriptType", "of a <script> type"},
    {"attrStyle", "of a style attribute"},
    {"attrURL", "of an href, src or other URL attribute"},
    {"attrSrcset", "of a srcset attribute"},
    {"elementScript", "within <script>"},
    {"elementStyle", "within <style>"},
    {"elementTextarea", "within <textarea>"},
    {"elementTitle", "within <title>"},
};

// "{stateURL delimDoubleQuote urlPartPreQuery jsCtxRegexp attrURL elementNone <nil>}"
// as "in a URL, inside double quotes, before its '?', of a URL attribute …".
bool describe(std::string_view structure, std::string& out) {
  // The stream splits at white space, and the phrases keep the order of the words in the
  // structure. The example above gives "(in a URL, inside double quotes, before its '?', of an
  // href, src or other URL attribute)": three of its seven words have no entry.
  std::istringstream parts{std::string(structure)};
  // These views point at the literals in kWords, not at `part`, which each read overwrites.
  std::vector<std::string_view> words;
  std::string part;
  bool any = false;
  while (parts >> part) {
    if (part.starts_with("state")) any = true;
    if (const auto it = kWords.find(part); it != kWords.end()) words.push_back(it->second);
  }
  // Nothing has been appended to `out` up to here, so on false the caller can still copy the
  // structure as it stands.
  if (!any) return false;
  out.push_back('(');
  for (size_t i = 0; i < words.size(); ++i) {
    if (i > 0) out.append(", ");
    out.append(words[i]);
  }
  out.push_back(')');
  return true;
}

struct Hint {
  std::string_view marker;
  std::string_view advice;
};
// The order matters: InAuthorsWords stops at the first marker it finds, so a message that holds
// two of them gets the advice listed earlier.
constexpr Hint kHints[] = {
    {"branches end in different contexts",
     "each branch of the {{if}}, {{range}} or {{with}} must leave the HTML at the same place: "
     "close in every branch the tags and quotes a branch opens, or open them outside it"},
    {"ends in a non-text context",
     "a template must end where it began, in the page's text: close the tag, quote or comment it opens"},
    {"ambiguous context within a URL",
     "write the address's fixed start before the action and quote the attribute, e.g. href=\"/{{.ID}}\"; "
     "an action must not decide whether it is before or after the '?'"},
    {"appears inside a comment", "remove the action from the comment"},
    {"in an unquoted attr", "put the attribute's value in double quotes"},
    {"no such template", "define that template, or call one that is defined"},
};

}  // namespace

std::string InAuthorsWords(const std::string& text) {
  std::string out;
  bool changed = false;
  size_t at = 0;
  for (;;) {
    const size_t open = text.find("{state", at);
    // With no opening found, `close` becomes npos as well, so the one test below ends the loop
    // both then and when a structure has no closing brace.
    const size_t close = open == std::string::npos ? open : text.find('}', open);
    if (close == std::string::npos) break;
    out.append(text, at, open - at);
    // For "x {stateText} y", `open` is 2 and `close` is 12, so the 9 characters from 3 on,
    // "stateText", are described; the result is "x (in the page's text) y" and the search goes on
    // at 13.
    if (!describe(std::string_view(text).substr(open + 1, close - open - 1), out)) {
      out.append(text, open, close - open + 1);
    } else {
      changed = true;
    }
    at = close + 1;
  }
  // Copies what follows the last structure, or the whole text if there was none, including a
  // structure left unclosed.
  out.append(text, at);
  for (const Hint& hint : kHints) {
    // The search runs on `text`, not `out`, so the phrases put in above cannot trigger a hint.
    if (text.find(hint.marker) != std::string::npos) {
      out.append("\n    what to do: ").append(hint.advice);
      changed = true;
      break;
    }
  }
  return changed ? out : text;
}

}  // namespace web_templates
