// The tokenizer over literal template text: the context after a text and
// the text emitted for it. Expected values are Go html/template's (the
// context as its "ends in a non-text context" error prints it).
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "tmpl/detail/escape/context.h"
#include "tmpl/detail/escape/transition.h"

namespace tmpl::detail::escape {
namespace {

// Selects which part of a result a row pins. kOutput demands that the text end in HTML text and
// compares what was emitted, kContext compares the printed final context and ignores the output,
// and kError compares the error message. A row that stops inside a tag, script or comment
// therefore cannot be kOutput, even if its emitted text is what matters.
enum Expect { kOutput, kContext, kError };

// One row of the table: input, kind of check, and expected string. Both views point at string
// literals, which live for the whole program, so the rows own nothing and can be constexpr. A view
// built from a literal stops at the first NUL, so an input containing one would need an explicit
// length.
struct Case {
  // Control and non-ASCII bytes are written as three-digit octal escapes because those end after
  // three digits. In "// x\012b" the b stays a separate character, whereas a hex escape would take
  // it as another digit.
  std::string_view text;
  // Decides how want is read, so the two must be changed together: the same string means emitted
  // text, a printed context or an error message depending on this value.
  Expect expect;
  // kOutput: the emitted text, ending in HTML text; kContext: the printed
  // context; kError: the error text.
  std::string_view want;
};

// A printed context lists state, delimiter, URL part, JS context, attribute, element and error,
// with <nil> for no error. Many rows come in near pairs that fix one decision. After "x = " a
// slash opens a regexp (stateJSRegexp), but after "x = a " it divides, so the state stays stateJS
// and the JS context returns to jsCtxRegexp. Entities in attribute values are decoded first:
// &quot; in onclick opens a JS string, while a raw double quote would close the attribute.
// "</script>" ends the element even inside an open string, but "</scripty>" does not.
constexpr Case kCases[] = {
      {"<p>a < b</p>", kOutput, "<p>a &lt; b</p>"},
      {"<!DOCTYPE html><p>", kOutput, "<!DOCTYPE html><p>"},
      {"a<!-- c -->b", kOutput, "ab"},
      {"a<!-- c", kContext, "{stateHTMLCmt delimNone urlPartNone jsCtxRegexp attrNone elementNone <nil>}"},
      {"<p title=\"x", kContext, "{stateAttr delimDoubleQuote urlPartNone jsCtxRegexp attrNone elementNone <nil>}"},
      {"<p title='x", kContext, "{stateAttr delimSingleQuote urlPartNone jsCtxRegexp attrNone elementNone <nil>}"},
      {"<p title=x", kContext, "{stateAttr delimSpaceOrTagEnd urlPartNone jsCtxRegexp attrNone elementNone <nil>}"},
      {"<p title=", kContext, "{stateBeforeValue delimNone urlPartNone jsCtxRegexp attrNone elementNone <nil>}"},
      {"<p title", kContext, "{stateAttrName delimNone urlPartNone jsCtxRegexp attrNone elementNone <nil>}"},
      {"<p ", kContext, "{stateTag delimNone urlPartNone jsCtxRegexp attrNone elementNone <nil>}"},
      {"<p", kContext, "{stateTag delimNone urlPartNone jsCtxRegexp attrNone elementNone <nil>}"},
      {"<a href=\"", kContext, "{stateURL delimDoubleQuote urlPartNone jsCtxRegexp attrURL elementNone <nil>}"},
      {"<a href=\"/x?", kContext, "{stateURL delimDoubleQuote urlPartQueryOrFrag jsCtxRegexp attrURL elementNone <nil>}"},
      {"<a href=\"/x#", kContext, "{stateURL delimDoubleQuote urlPartQueryOrFrag jsCtxRegexp attrURL elementNone <nil>}"},
      {"<a href=\" ", kContext, "{stateURL delimDoubleQuote urlPartNone jsCtxRegexp attrURL elementNone <nil>}"},
      {"<a href=\"x", kContext, "{stateURL delimDoubleQuote urlPartPreQuery jsCtxRegexp attrURL elementNone <nil>}"},
      {"<a HREF='", kContext, "{stateURL delimSingleQuote urlPartNone jsCtxRegexp attrURL elementNone <nil>}"},
      {"<a data-href=\"", kContext, "{stateURL delimDoubleQuote urlPartNone jsCtxRegexp attrURL elementNone <nil>}"},
      {"<a xmlns:foo=\"", kContext, "{stateURL delimDoubleQuote urlPartNone jsCtxRegexp attrURL elementNone <nil>}"},
      {"<a foo:href=\"", kContext, "{stateURL delimDoubleQuote urlPartNone jsCtxRegexp attrURL elementNone <nil>}"},
      {"<a myuri=\"", kContext, "{stateURL delimDoubleQuote urlPartNone jsCtxRegexp attrURL elementNone <nil>}"},
      {"<a onclick=\"", kContext, "{stateJS delimDoubleQuote urlPartNone jsCtxRegexp attrScript elementNone <nil>}"},
      {"<a onclick=\"x = '", kContext, "{stateJSSqStr delimDoubleQuote urlPartNone jsCtxRegexp attrScript elementNone <nil>}"},
      {"<a onclick='x = \"", kContext, "{stateJSDqStr delimSingleQuote urlPartNone jsCtxRegexp attrScript elementNone <nil>}"},
      {"<a onclick=\"x = &quot;", kContext, "{stateJSDqStr delimDoubleQuote urlPartNone jsCtxRegexp attrScript elementNone <nil>}"},
      {"<a style=\"", kContext, "{stateCSS delimDoubleQuote urlPartNone jsCtxRegexp attrStyle elementNone <nil>}"},
      {"<a style=\"color: '", kContext, "{stateCSSSqStr delimDoubleQuote urlPartNone jsCtxRegexp attrStyle elementNone <nil>}"},
      {"<a style=\"background: url(", kContext, "{stateCSSURL delimDoubleQuote urlPartNone jsCtxRegexp attrStyle elementNone <nil>}"},
      {"<a style=\"background: url('", kContext, "{stateCSSSqURL delimDoubleQuote urlPartNone jsCtxRegexp attrStyle elementNone <nil>}"},
      {"<a style=\"background: url(\"", kContext, "{stateTag delimNone urlPartNone jsCtxRegexp attrNone elementNone <nil>}"},
      {"<img srcset=\"", kContext, "{stateSrcset delimDoubleQuote urlPartNone jsCtxRegexp attrSrcset elementNone <nil>}"},
      {"<script>", kContext, "{stateJS delimNone urlPartNone jsCtxRegexp attrNone elementScript <nil>}"},
      {"<script>var x = ", kContext, "{stateJS delimNone urlPartNone jsCtxRegexp attrNone elementScript <nil>}"},
      {"<script>var x = 'a", kContext, "{stateJSSqStr delimNone urlPartNone jsCtxRegexp attrNone elementScript <nil>}"},
      {"<script>var x = \"a", kContext, "{stateJSDqStr delimNone urlPartNone jsCtxRegexp attrNone elementScript <nil>}"},
      {"<script>x = /re", kContext, "{stateJSRegexp delimNone urlPartNone jsCtxRegexp attrNone elementScript <nil>}"},
      {"<script>x = a /", kContext, "{stateJS delimNone urlPartNone jsCtxRegexp attrNone elementScript <nil>}"},
      {"<script>x = a / b /", kContext, "{stateJS delimNone urlPartNone jsCtxRegexp attrNone elementScript <nil>}"},
      {"<script>x++ /", kContext, "{stateJS delimNone urlPartNone jsCtxRegexp attrNone elementScript <nil>}"},
      {"<script>x = -/", kContext, "{stateJSRegexp delimNone urlPartNone jsCtxRegexp attrNone elementScript <nil>}"},
      {"<script>return /", kContext, "{stateJSRegexp delimNone urlPartNone jsCtxRegexp attrNone elementScript <nil>}"},
      {"<script>// c", kContext, "{stateJSLineCmt delimNone urlPartNone jsCtxRegexp attrNone elementScript <nil>}"},
      {"<script>// c\012", kContext, "{stateJS delimNone urlPartNone jsCtxRegexp attrNone elementScript <nil>}"},
      {"<script>/* c", kContext, "{stateJSBlockCmt delimNone urlPartNone jsCtxRegexp attrNone elementScript <nil>}"},
      {"<script>/* c */", kContext, "{stateJS delimNone urlPartNone jsCtxRegexp attrNone elementScript <nil>}"},
      {"<script>a<!-- c\012b", kContext, "{stateJS delimNone urlPartNone jsCtxDivOp attrNone elementScript <nil>}"},
      {"<script>a/* x */b</script>", kOutput, "<script>a b</script>"},
      {"<script>a/* x\012 */b</script>", kOutput, "<script>a\012b</script>"},
      {"<script>a // x\012b</script>", kOutput, "<script>a \012b</script>"},
      {"<script>'<!--'", kContext, "{stateJS delimNone urlPartNone jsCtxDivOp attrNone elementScript <nil>}"},
      {"<script>x</script>", kOutput, "<script>x</script>"},
      {"<script>x</script >", kOutput, "<script>x</script >"},
      {"<script>x</SCRIPT>", kOutput, "<script>x</SCRIPT>"},
      {"<script>x</scripty>", kContext, "{stateJSRegexp delimNone urlPartNone jsCtxRegexp attrNone elementScript <nil>}"},
      {"<script type=\"text/template\">", kOutput, "<script type=\"text/template\">"},
      {"<script type=\"text/javascript\">", kContext, "{stateJS delimNone urlPartNone jsCtxRegexp attrNone elementScript <nil>}"},
      {"<script type=\"module\">", kContext, "{stateJS delimNone urlPartNone jsCtxRegexp attrNone elementScript <nil>}"},
      {"<script type=\"TEXT/JAVASCRIPT; charset=x\">", kContext, "{stateJS delimNone urlPartNone jsCtxRegexp attrNone elementScript <nil>}"},
      {"<script type=text/template>", kOutput, "<script type=text/template>"},
      {"<style>", kContext, "{stateCSS delimNone urlPartNone jsCtxRegexp attrNone elementStyle <nil>}"},
      {"<style>p { color: ", kContext, "{stateCSS delimNone urlPartNone jsCtxRegexp attrNone elementStyle <nil>}"},
      {"<style>p { color: \"", kContext, "{stateCSSDqStr delimNone urlPartNone jsCtxRegexp attrNone elementStyle <nil>}"},
      {"<style>p { background: url(", kContext, "{stateCSSURL delimNone urlPartNone jsCtxRegexp attrNone elementStyle <nil>}"},
      {"<style>/* c", kContext, "{stateCSSBlockCmt delimNone urlPartNone jsCtxRegexp attrNone elementStyle <nil>}"},
      {"<style>/* c */", kContext, "{stateCSS delimNone urlPartNone jsCtxRegexp attrNone elementStyle <nil>}"},
      {"<style>// c", kContext, "{stateCSSLineCmt delimNone urlPartNone jsCtxRegexp attrNone elementStyle <nil>}"},
      {"<style>a</style>", kOutput, "<style>a</style>"},
      {"<style>p { x: \"a\\", kError, "unfinished escape sequence in CSS string: \"a\\\\\""},
      {"<style>p { x: url(\"a?", kContext, "{stateCSSDqURL delimNone urlPartQueryOrFrag jsCtxRegexp attrNone elementStyle <nil>}"},
      {"<style>p{x:url( a b", kContext, "{stateCSS delimNone urlPartNone jsCtxRegexp attrNone elementStyle <nil>}"},
      {"<title>", kContext, "{stateRCDATA delimNone urlPartNone jsCtxRegexp attrNone elementTitle <nil>}"},
      {"<title><b>x</b>", kContext, "{stateRCDATA delimNone urlPartNone jsCtxRegexp attrNone elementTitle <nil>}"},
      {"<title>a</title>", kOutput, "<title>a</title>"},
      {"<textarea><p>", kContext, "{stateRCDATA delimNone urlPartNone jsCtxRegexp attrNone elementTextarea <nil>}"},
      {"<textarea>a</textarea><p>", kOutput, "<textarea>a</textarea><p>"},
      {"<script-x>", kOutput, "<script-x>"},
      {"<textarea-x><p>", kOutput, "<textarea-x><p>"},
      {"<svg:rect x", kContext, "{stateAttrName delimNone urlPartNone jsCtxRegexp attrNone elementNone <nil>}"},
      {"<my-el='", kError, "expected space, attr name, or end of tag, but got \"='\""},
      {"<a b\"c>", kError, "\"\\\"\" in attribute name: \" b\\\"c>\""},
      {"<a =x>", kError, "expected space, attr name, or end of tag, but got \"=x>\""},
      {"<a href=x\"y>", kError, "\"\\\"\" in unquoted attr: \"x\\\"y\""},
      {"<a href=x y>", kOutput, "<a href=x y>"},
      {"<a href=x>", kOutput, "<a href=x>"},
      {"<a href='x'>", kOutput, "<a href='x'>"},
      {"<a b c=d>", kOutput, "<a b c=d>"},
      {"<a b = \"c\">", kOutput, "<a b = \"c\">"},
      {"<br/>", kOutput, "<br/>"},
      {"<p/onclick=\"", kContext, "{stateJS delimDoubleQuote urlPartNone jsCtxRegexp attrScript elementNone <nil>}"},
      {"<p a/onclick=\"", kContext, "{stateJS delimDoubleQuote urlPartNone jsCtxRegexp attrScript elementNone <nil>}"},
      {"<p.x>", kError, "expected space, attr name, or end of tag, but got \".x>\""},
      {"<script>#!x", kContext, "{stateJSLineCmt delimNone urlPartNone jsCtxRegexp attrNone elementScript <nil>}"},
      {"<script> #!x", kContext, "{stateJS delimNone urlPartNone jsCtxDivOp attrNone elementScript <nil>}"},
      {"<script>'a</script><p>", kOutput, "<script>'a</script><p>"},
      {"<a href=\"x\"/>", kOutput, "<a href=\"x\"/>"},
      {"<script>var s = \"\\", kError, "unfinished escape sequence in JS string: \"\\\\\""},
      {"<script>/[", kError, "unfinished JS regexp charset: \"[\""},
      {"<script>/[/]/", kContext, "{stateJS delimNone urlPartNone jsCtxDivOp attrNone elementScript <nil>}"},
      {"<script>/a\\/b/", kContext, "{stateJS delimNone urlPartNone jsCtxDivOp attrNone elementScript <nil>}"},
      {"<!-- <script> -->", kOutput, ""},
      {"</p>", kOutput, "</p>"},
      {"</", kOutput, "&lt;/"},
      {"<", kOutput, "&lt;"},
      {"a<3", kOutput, "a&lt;3"},
      {"<1>", kOutput, "&lt;1>"},
      {"<a onclick=\"a<!-- x\">", kOutput, "<a onclick=\"a<!-- x\">"},
      {"<a onclick=\"/* c */\">", kOutput, "<a onclick=\"/* c */\">"},
      {"<p title=\"<!-- x -->\">", kOutput, "<p title=\"<!-- x -->\">"},
      {"<script>x=1</script><!-- c -->", kOutput, "<script>x=1</script>"},
      {"<script>x = a\342\200\250/", kContext, "{stateJS delimNone urlPartNone jsCtxRegexp attrNone elementScript <nil>}"},
      {"<script>x = a\302\240/", kContext, "{stateJS delimNone urlPartNone jsCtxRegexp attrNone elementScript <nil>}"},
      {"<script>x = a\357\273\277/", kContext, "{stateJS delimNone urlPartNone jsCtxRegexp attrNone elementScript <nil>}"},
      {"<script>x = (a) /", kContext, "{stateJS delimNone urlPartNone jsCtxRegexp attrNone elementScript <nil>}"},
      {"<script>x = [1] /", kContext, "{stateJS delimNone urlPartNone jsCtxRegexp attrNone elementScript <nil>}"},
      {"<script>x = } /", kContext, "{stateJSRegexp delimNone urlPartNone jsCtxRegexp attrNone elementScript <nil>}"},
      {"<script>x = 42. /", kContext, "{stateJS delimNone urlPartNone jsCtxRegexp attrNone elementScript <nil>}"},
      {"<script>x = typeof /", kContext, "{stateJSRegexp delimNone urlPartNone jsCtxRegexp attrNone elementScript <nil>}"},
      {"<script>x = y.return /", kContext, "{stateJSRegexp delimNone urlPartNone jsCtxRegexp attrNone elementScript <nil>}"},
      {"<a onclick=\"x = 'a&#39;", kContext, "{stateJS delimDoubleQuote urlPartNone jsCtxDivOp attrScript elementNone <nil>}"},
      {"<a href=\"&#63;", kContext, "{stateURL delimDoubleQuote urlPartQueryOrFrag jsCtxRegexp attrURL elementNone <nil>}"},
      {"<a href=\"&quest;", kContext, "{stateURL delimDoubleQuote urlPartQueryOrFrag jsCtxRegexp attrURL elementNone <nil>}"},
      {"<a href=\"a&amp;b", kContext, "{stateURL delimDoubleQuote urlPartPreQuery jsCtxRegexp attrURL elementNone <nil>}"},
      {"<a style=\"x: &quot;", kContext, "{stateCSSDqStr delimDoubleQuote urlPartNone jsCtxRegexp attrStyle elementNone <nil>}"},
      {"<a srcset=\"", kContext, "{stateSrcset delimDoubleQuote urlPartNone jsCtxRegexp attrSrcset elementNone <nil>}"},
      {"<source srcset='", kContext, "{stateSrcset delimSingleQuote urlPartNone jsCtxRegexp attrSrcset elementNone <nil>}"},
      {"<a title=\"\">", kOutput, "<a title=\"\">"},
      {"<a title=''>", kOutput, "<a title=''>"},
      {"<a t=\"x\" u='y' v=z>", kOutput, "<a t=\"x\" u='y' v=z>"},
      {"<p\012title=\"x\"\012>", kOutput, "<p\012title=\"x\"\012>"},
      {"<a\011href=\"", kContext, "{stateURL delimDoubleQuote urlPartNone jsCtxRegexp attrURL elementNone <nil>}"},
      {"<my-el a=\"", kContext, "{stateAttr delimDoubleQuote urlPartNone jsCtxRegexp attrNone elementNone <nil>}"},
      {"<h1 a='", kContext, "{stateAttr delimSingleQuote urlPartNone jsCtxRegexp attrNone elementNone <nil>}"},
      {"<svg:a href=\"", kContext, "{stateURL delimDoubleQuote urlPartNone jsCtxRegexp attrURL elementNone <nil>}"},
};

// Runs the table through EscapeText one row at a time. The checks are EXPECT, not ASSERT, so a
// failing row does not hide those after it, and the input streamed into the message tells which
// row failed.
TEST(EscapeTextTest, ContextsAndOutputMatchGo) {
  for (const Case& c : kCases) {
    // Each row starts from a fresh Context{}, which is plain HTML text, so rows are independent
    // and may be reordered or added freely. An input must therefore open its own element or
    // attribute to reach an inner state, as "<script>x++ /" does.
    TextResult r = EscapeText(Context{}, c.text);
    switch (c.expect) {
      case kOutput:
        // Only the state is compared here, so the whole printed context is added to the message to
        // show where the tokenizer really stopped.
        EXPECT_EQ(r.context.state, State::kText) << c.text << " -> " << ToString(r.context);
        EXPECT_EQ(r.out, c.want) << c.text;
        break;
      case kContext:
        // Comparing the printed form checks all seven fields at once, including the error slot, so
        // a kContext row also proves that no error was set.
        EXPECT_EQ(ToString(r.context), c.want) << c.text;
        break;
      case kError:
        // Checked apart from the message, so that an error text set on a context in some other
        // state still fails the row.
        EXPECT_EQ(r.context.state, State::kError) << c.text;
        EXPECT_EQ(r.context.err, c.want) << c.text;
        break;
    }
  }
}

// Checks that the returned context carries everything needed to resume. The sample passes through
// a URL, JS and CSS in attributes, then script, style and title elements, so the cuts fall in many
// different states.
TEST(EscapeTextTest, TextIsConsumedPieceByPiece) {
  // Splitting a text after any space (where an action could stand) gives
  // the same context as the whole.
  constexpr std::string_view kText =
      "<a href=\"/x?y\" onclick='f(\"a\")' style=\"c: url(d)\">t</a><script>var a = /re/ "
      "/ 2; // c\n</script><style>p { x: \"y\" }</style><title>a<b</title>";
  // The uncut result is the reference that each split is measured against.
  const Context whole = EscapeText(Context{}, kText).context;
  // An ASSERT, because the loop means nothing without a good reference: if the sample itself
  // failed to tokenize, the split runs could fail in the same way and still compare equal.
  ASSERT_EQ(whole.state, State::kText);
  // i is the length of the first piece, so the character before the cut is at i - 1 and starting
  // at 1 keeps that index valid. With i = 3 the pieces are "<a " and the rest from "href=". Even i
  // equal to the size would be legal, since substr at the end yields an empty view.
  for (size_t i = 1; i <= kText.size(); ++i) {
    if (kText[i - 1] != ' ') continue;
    Context c = EscapeText(Context{}, kText.substr(0, i)).context;
    // The context from the first piece is the only thing handed to the second. After the cut
    // behind "/re/ " the next piece starts with a slash, and only the JS context carried in c
    // tells that it is a division and not a new regexp.
    c = EscapeText(c, kText.substr(i)).context;
    // Compares printed contexts, so a mismatch is readable and the offset gives the cut. The
    // emitted text of the two pieces is not compared.
    EXPECT_EQ(ToString(c), ToString(whole)) << "split at " << i;
  }
}

// Join merges the contexts in which two branches end. The cases go from equal contexts, through an
// error and two tolerated differences, to a position that must be moved forward first.
TEST(EscapeTextTest, JoinReconcilesBranches) {
  // A default Context stands for a branch that ends in HTML text; the error expected below prints
  // it as stateText.
  Context text;
  Context tag = EscapeText(Context{}, "<a").context;
  // Equal contexts must come back unchanged, with no error and nothing downgraded to unknown.
  EXPECT_EQ(Join(text, text, "if"), text);
  // Text and an open tag cannot be reconciled, since whatever follows would need two different
  // escapings. The last argument is the action name, which the message puts between the double
  // braces.
  Context j = Join(text, tag, "if");
  EXPECT_EQ(j.state, State::kError);
  // The message prints both contexts in argument order, so swapping the arguments of Join would
  // change the expected text.
  EXPECT_EQ(j.err,
            "{{if}} branches end in different contexts: {stateText delimNone urlPartNone "
            "jsCtxRegexp attrNone elementNone <nil>}, {stateTag delimNone urlPartNone "
            "jsCtxRegexp attrNone elementNone <nil>}");
  // Contexts differing only in URL part or JS context join to "unknown".
  Context pre = EscapeText(Context{}, "<a href=\"x").context;
  // The question mark moves the URL part from urlPartPreQuery to urlPartQueryOrFrag, while state,
  // delimiter and attribute stay equal. That single difference is what makes the join possible.
  Context query = EscapeText(Context{}, "<a href=\"x?").context;
  EXPECT_EQ(Join(pre, query, "if").url_part, UrlPart::kUnknown);
  Context regexp = EscapeText(Context{}, "<script>a =").context;
  // After the name a slash would divide, while after "a =" it would open a regexp. The join cannot
  // keep either answer, hence kUnknown.
  Context div = EscapeText(Context{}, "<script>a").context;
  EXPECT_EQ(Join(regexp, div, "if").js_ctx, JsCtx::kUnknown);
  // An undecided attribute position joins with the value it becomes.
  Context before_value = EscapeText(Context{}, "<p title=").context;
  // Nudge steps from the place just after the equals sign into the value. As the expected context
  // comes from Nudge too, the check below shows that Join agrees with it, not which exact fields
  // it sets.
  Context in_value = Nudge(before_value);
  // The contexts differ in state, as text and tag did, yet here Join must return the value context
  // instead of an error. This lets one branch emit nothing after "title=" while the other has
  // already begun the value.
  EXPECT_EQ(Join(before_value, in_value, "if"), in_value);
}

}  // namespace
}  // namespace tmpl::detail::escape
