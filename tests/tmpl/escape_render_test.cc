// Rendering through the whole engine, grouped by the context an action
// lands in. Expected bytes are Go html/template's; behaviour that Go's
// security fixes changed is pinned in tests named after the advisory.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tmpl/tmpl.h"

namespace tmpl {
namespace {

using namespace std::string_literals;

using Files = std::vector<std::pair<std::string, std::string>>;

// The page data every case renders: S is the case's hostile text.
class PageData final {
 public:
  // The body runs once s_, list_ and map_ have been built in declaration order, so list_ and the
  // empty map can be used here. Destruction goes the other way: map_ is gone before the text and
  // the list it was filled from. Keep that order when adding members. No entry is made for
  // "Missing", so a template that names it shows what an absent key prints: nothing in element
  // text, null in a script.
  explicit PageData(std::string s) : s_(std::move(s)) {
    map_.Set("S", Value::String(s_));
    map_.Set("H", Value::Html(kHtml));
    map_.Set("U", Value::String("javascript:alert(1)"));
    // A number is written into a script with a space on both sides ("b =  42 ,"), so expected
    // script text has doubled spaces around it. Element text and attributes show a bare 42.
    map_.Set("N", detail::TypedInt(42, detail::TypeTag::kInt));
    map_.Set("F", Value::Float(1.5));
    // T makes an {{if}} take its first branch, so the {{else}} text does not show in the output.
    // That text still counts, because the contexts of both branches are compared before anything
    // is printed.
    map_.Set("T", Value::Bool(true));
    // The two items differ on purpose: "a" passes through unchanged, while "<b>" shows the
    // escaping. Printed whole, the list is "[a &lt;b&gt;]" in text and a JSON array in a script.
    map_.Set("L", Value::List(list_));
    map_.Set("E", Value::String(""));
    // E and Z both print nothing in element text, but they part elsewhere. Nil becomes null in a
    // script and "<nil>" when the whole map is printed. In an unquoted attribute both turn into
    // the placeholder ZgotmplZ.
    map_.Set("Z", Value::Nil());
  }
  // The tests keep the PageData in a local variable until rendering is done. Do the same in new
  // tests rather than calling this on a temporary.
  Value value() const { return Value::OfMap(map_); }

 private:
  // Trusted markup whose tags and bare '&' show how it is treated in each place: unchanged in
  // element text, brackets escaped but '&' left alone in a title or textarea, tags stripped to
  // "bold & it" in an attribute value, and a JSON string of the full markup in a script.
  static constexpr std::string_view kHtml = "<b>bold</b> & <i>it</i>";
  std::string s_;
  std::vector<std::string> list_ = {"a", "<b>"};
  Map map_;
};

// Cases are written as positional braces, so the order files, name, s, want is part of every table
// below; a new field in the middle would shift them all. The files list must hold at least one
// entry, because the failure message reads its first element.
struct RenderCase {
  Files files;
  // The template to execute: either a source's own name, such as "t", or a name given by
  // {{define}} or {{block}}. Text outside any define belongs to the source's name, which is how
  // "a.html" can be rendered directly.
  std::string name;
  std::string s;
  // The output, or "ERR " and the error text.
  std::string want;
};

// Renders each case twice: escaping is settled once, so a second rendering
// gives the same bytes or the same error.
void ExpectRenders(const std::vector<RenderCase>& cases) {
  for (const RenderCase& c : cases) {
    // Parsing must succeed even for cases that expect an error, since escape errors come out of
    // ExecuteToString and not out of Parse. A template with broken syntax therefore cannot be a
    // row here. A failed ASSERT returns from this helper alone: the remaining rows are skipped,
    // but the calling test goes on.
    auto [set, err] = Set::Parse(c.files);
    ASSERT_FALSE(err) << err.Text();
    PageData data(c.s);
    // The set is parsed outside this loop, so the second pass meets whatever state the first one
    // left in it. Parsing again inside the loop would remove what is being tested, namely that
    // escaping is not applied twice and that an error is reported again in the same words.
    for (int i = 0; i < 2; ++i) {
      auto [out, e] = set.ExecuteToString(c.name, data.value());
      // On an error the output is ignored and the error text is compared in its place. The "ERR "
      // prefix lets one string hold either outcome, and an unexpected error appears in the
      // mismatch with its full message.
      std::string got = e ? "ERR " + e.Text() : out;
      // The index tells a first-rendering failure (0) from one that appears only on the repeat
      // (1). EXPECT lets the other rows run, so one report shows all the rows that differ.
      EXPECT_EQ(got, c.want) << "template: " << c.files.front().second << " rendering " << i;
    }
  }
}

// The s suffix matters for the row whose text starts with \000: a std::string made from a plain
// literal would stop at that byte and hold nothing. The NUL comes out as the three bytes of
// U+FFFD. Literal template text and values are treated differently inside a textarea: the
// template's own "<p>" becomes "&lt;p>", with '>' left alone, while the value has both brackets
// escaped. A comment disappears together with the action inside it.
TEST(EscapeRenderTest, ElementTextAndRcdata) {
  ExpectRenders({
      {{{"t"s, "<p>{{.S}} {{.H}} {{.N}} {{.F}} {{.T}} {{.L}} {{.E}}|{{.Z}}|{{.Missing}}</p>"s}}, "t"s, "<script>alert('x')</script>"s,
       "<p>&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt; <b>bold</b> & <i>it</i> 42 1.5 true [a &lt;b&gt;] ||</p>"s},
      {{{"t"s, "<p>{{.S}}</p>"s}}, "t"s, "\000 nul & +"s,
       "<p>\357\277\275 nul &amp; &#43;</p>"s},
      {{{"t"s, "a < b {{.S}} &amp; <!DOCTYPE html><!doctype x>"s}}, "t"s, "c"s,
       "a &lt; b c &amp; <!DOCTYPE html><!doctype x>"s},
      {{{"t"s, "<!-- {{.S}} -->before<!--x-->after"s}}, "t"s, "x"s,
       "beforeafter"s},
      {{{"t"s, "<title>{{.S}} {{.H}}</title><textarea>{{.S}}{{.H}}</textarea>"s}}, "t"s, "</title><script>"s,
       "<title>&lt;/title&gt;&lt;script&gt; &lt;b&gt;bold&lt;/b&gt; & &lt;i&gt;it&lt;/i&gt;</title><textarea>&lt;/title&gt;&lt;script&gt;&lt;b&gt;bold&lt;/b&gt; & &lt;i&gt;it&lt;/i&gt;</textarea>"s},
      {{{"t"s, "<textarea><p>{{.S}}</p></textarea>"s}}, "t"s, "</textarea>"s,
       "<textarea>&lt;p>&lt;/textarea&gt;&lt;/p></textarea>"s},
      {{{"t"s, "<p>{{/* comment */}}{{- .S -}}  </p>"s}}, "t"s, "x"s,
       "<p>x</p>"s},
  });
}

// An unquoted value needs more escaping than a quoted one, because space, tab, '=' and '`' matter
// there too: "a b" becomes "a&#32;b". An action in name position is filtered rather than escaped:
// "title" passes, "TITLE" comes out in lower case, and "onclick" is replaced by ZgotmplZ since its
// value would be script. The srcdoc value has its markup escaped once, like any other text.
TEST(EscapeRenderTest, AttributeValuesAndNames) {
  ExpectRenders({
      {{{"t"s, "<a title=\"{{.S}} {{.H}} {{.N}} {{.L}} {{.Z}}\">"s}}, "t"s, "a\"b'c<d>"s,
       "<a title=\"a&#34;b&#39;c&lt;d&gt; bold & it 42 [a &lt;b&gt;] \">"s},
      {{{"t"s, "<a title='{{.S}}'>"s}}, "t"s, "a\"b'c"s,
       "<a title='a&#34;b&#39;c'>"s},
      {{{"t"s, "<a title={{.S}} alt={{.H}}>"s}}, "t"s, "a b\011c=d`e"s,
       "<a title=a&#32;b&#9;c&#61;d&#96;e alt=bold&#32;&&#32;it>"s},
      {{{"t"s, "<a {{.S}}=\"x\" {{.S}}>"s}}, "t"s, "onclick"s,
       "<a ZgotmplZ=\"x\" ZgotmplZ>"s},
      {{{"t"s, "<a {{.S}}=\"x\">"s}}, "t"s, "title"s,
       "<a title=\"x\">"s},
      {{{"t"s, "<input {{if .T}}checked{{end}} value=\"{{.S}}\">"s}}, "t"s, "v"s,
       "<input checked value=\"v\">"s},
      {{{"t"s, "<p title={{if .T}}{{.S}}{{end}}>"s}}, "t"s, "v w"s,
       "<p title=v&#32;w>"s},
      {{{"t"s, "<a title=\"x\" {{.S}}>"s}}, "t"s, "TITLE"s,
       "<a title=\"x\" title>"s},
      {{{"t"s, "<iframe srcdoc=\"{{.S}}\">"s}}, "t"s, "<script>"s,
       "<iframe srcdoc=\"&lt;script&gt;\">"s},
      {{{"t"s, "<p\012title=\"{{.S}}\"\012>"s}}, "t"s, "<>"s,
       "<p\012title=\"&lt;&gt;\"\012>"s},
  });
}

// An element name runs on through '-' and ':': a custom element whose name
// begins with script, style, textarea or title is ordinary HTML, and a
// quote right after such a name would land inside it.
TEST(EscapeRenderTest, CustomAndNamespacedElementNames) {
  // The javascript: URL works as a probe. If "<script-x>" were taken for a script, the href would
  // be a JavaScript string and the URL would come out unchanged; "#ZgotmplZ" proves that the
  // content was read as HTML with a URL attribute. The row with a custom element followed by a
  // real script checks that the shorter name is still recognised. In the last three rows '='
  // directly follows the element name, so there is no attribute for the quote to belong to and the
  // template is refused.
  ExpectRenders({
      {{{"t"s, "<script-x><a href=\"{{.U}}\">x</script>"s}}, "t"s, ""s,
       "<script-x><a href=\"#ZgotmplZ\">x</script>"s},
      {{{"t"s, "<script-loader></script-loader><a onclick=\"{{.S}}\">x</a>"s}}, "t"s, "location=name"s,
       "<script-loader></script-loader><a onclick=\"&#34;location=name&#34;\">x</a>"s},
      {{{"t"s, "<style-x><a href=\"{{.U}}\">x</style>"s}}, "t"s, ""s,
       "<style-x><a href=\"#ZgotmplZ\">x</style>"s},
      {{{"t"s, "<textarea-x><a href=\"{{.U}}\">x</textarea-x>"s}}, "t"s, ""s,
       "<textarea-x><a href=\"#ZgotmplZ\">x</textarea-x>"s},
      {{{"t"s, "<title-x><a href=\"{{.U}}\">x</title-x>"s}}, "t"s, ""s,
       "<title-x><a href=\"#ZgotmplZ\">x</title-x>"s},
      {{{"t"s, "<SCRIPT:X>{{.S}}</SCRIPT:X>"s}}, "t"s, "</x>"s,
       "<SCRIPT:X>&lt;/x&gt;</SCRIPT:X>"s},
      {{{"t"s, "<script-x></script-x><script>var s = {{.S}};</script>"s}}, "t"s, "</x>"s,
       "<script-x></script-x><script>var s = \"\\u003c/x\\u003e\";</script>"s},
      {{{"t"s, "<my-el='{{.S}}'>"s}}, "t"s, "x onmouseover=alert(1) y"s,
       "ERR html/template:t: expected space, attr name, or end of tag, but got \"='\""s},
      {{{"t"s, "<svg:rect='{{.S}}'/>"s}}, "t"s, "x onmouseover=alert(1) y"s,
       "ERR html/template:t: expected space, attr name, or end of tag, but got \"='\""s},
      {{{"t"s, "<p>\012<my-el='{{.S}}'>"s}}, "t"s, "x"s,
       "ERR html/template:t: expected space, attr name, or end of tag, but got \"='\""s},
  });
}

// Printable ASCII text as a Go string literal.
std::string Quoted(const std::string& s) {
  // Builds the form in which error messages quote template text, so that expected errors can be
  // put together from the character under test. For a double quote followed by el=' the result is
  // "\"el='". Control and non-ASCII characters would need escapes that are not produced here.
  std::string q = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') q += '\\';
    q += c;
  }
  return q + '"';
}

// Each printable ASCII character right after an element name: letters,
// digits, '-' and ':' continue the name; white space, '/' and '>' end it;
// ' " and < are errors in an attribute name; anything else, '=' included,
// would run on the tag name in a browser (`<p(="x y">` is a tag `p(="x`
// with an attribute y), so it is refused in the form of `<a =x>`.
TEST(EscapeRenderTest, EveryPrintableCharacterAfterAnElementName) {
  // Two punctuation marks, ten digits and two alphabets of 26 make 64 characters, the number
  // checked after the loop. The set is spelled out rather than taken from a library call, so the
  // expectation does not depend on the code under test or on a locale.
  constexpr std::string_view kContinuesName =
      "-:0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  // The quote in this text makes correct escaping visible: it must come out as "&#39;" wherever
  // the value is accepted. Otherwise it would close the single-quoted attribute and the rest would
  // read as a new onmouseover attribute.
  const std::string hostile = "x' onmouseover=alert(1) y";
  const std::string kGot = "ERR html/template:t: expected space, attr name, or end of tag, but got ";
  int continuing = 0;
  // Runs through the 95 characters from space (32) to '~' (126). The last increment gives 127,
  // which still fits a signed char, so the loop ends without overflow.
  for (char c = ' '; c <= '~'; ++c) {
    const std::string ch(1, c);
    // The trace is attached to failures reported inside ExpectRenders, which could not otherwise
    // say which character was being tried. It ends with this pass of the loop.
    SCOPED_TRACE("character " + ch);
    // `rest` is what follows the element name; the expected output when
    // the character ends the name without error.
    auto want = [&](const std::string& rest, const std::string& fine) -> std::string {
      // Decides by the character alone. For a name character the caller's text is returned as it
      // is, so the caller must already have worked out what the longer name leads to; for the
      // attribute cases below that is itself an error.
      if (kContinuesName.find(c) != std::string_view::npos) return fine;
      if (c == ' ' || c == '/' || c == '>') return fine;
      if (c == '\'' || c == '"' || c == '<') {
        return "ERR html/template:t: " + Quoted(ch) + " in attribute name: " + Quoted(ch + rest);
      }
      // For '(' and the rest el=' the message ends in: but got "(el='". The quoted part starts at
      // the offending character and runs to the end of that piece of literal text, which is where
      // the next action begins. That is why callers pass the text up to the action and no further.
      return kGot + Quoted(ch + rest);
    };
    const bool continues = kContinuesName.find(c) != std::string_view::npos;
    if (continues) ++continuing;
    // A name char makes <script?x> another element; ' ' and '/' start an
    // attribute of <script>, '>' its text.
    const std::string script_ok = continues ? "<script" + ch + "x><a href=\"#ZgotmplZ\">x</script>"
                                            : "<script" + ch + "x><a href=\"javascript:alert(1)\">x</script>";
    // The same URL shows which element was opened. With '-' the tag is "<script-x>", ordinary
    // HTML, and the href is filtered to "#ZgotmplZ". With a space it is a script with an attribute
    // x, and with '>' the script's text starts at once. In both of those the quotes delimit a
    // JavaScript string, in which this URL has nothing to escape and so appears unchanged.
    std::vector<RenderCase> cases = {
        {{{"t"s, "<script" + ch + "x><a href=\"{{.U}}\">x</script>"}}, "t"s, ""s,
         want("x><a href=\"", script_ok)},
    };
    // Plain and hyphenated names are both tried, so the rule after a name cannot depend on whether
    // the name already contains '-'. With 'a' the tag starts "<myael=", and the error is then
    // about the '=' that follows the longer name, not about the 'a'.
    for (std::string name : {"my", "p", "my-el", "a-b"}) {
      // A name char leaves '=' straight after the longer name.
      const std::string fine = continues ? kGot + "\"='\""
                               : c == '>' ? "<" + name + ">el='x&#39; onmouseover=alert(1) y'>"
                                          : "<" + name + ch + "el='x&#39; onmouseover=alert(1) y'>";
      cases.push_back({{{"t"s, "<" + name + ch + "el='{{.S}}'>"}}, "t"s, hostile, want("el='", fine)});
    }
    // Runs five templates per character, one script and four names, two renderings each.
    ExpectRenders(cases);
  }
  // Guards the test itself: if the loop range or the character set were cut short, the remaining
  // comparisons could still pass, but this count would not be 64.
  EXPECT_EQ(continuing, 64);
}

// What a browser reads as a separator decides where an attribute starts:
// '/' is one, as white space is, and a value or a branch straight after a
// tag name, or branches that disagree on whether a name has begun, leave
// the next byte to be a separator or '>'.
TEST(EscapeRenderTest, AttributesStartOnlyAfterASeparator) {
  const std::string kGot = "ERR html/template:t: expected space, attr name, or end of tag, but got ";
  // Contains nothing that needs escaping in a quoted value, so accepted rows show it unchanged in
  // a title. In an onclick it becomes a JavaScript string first, which adds the "&#34;" at both
  // ends.
  const std::string hostile = "x onmouseover=alert(1) y";
  // Both branches count, not just the one T selects. In the row with {{if .T}}x{{end}}onclick the
  // page would hold "xonclick" or "onclick", two different attributes, so the template is refused.
  // An action right after "<p" is refused as well, and that error names the action and its
  // position. In the last two rows one template is called both after "<p" and after "<p ": one
  // beginning with '(' fails, while one beginning with a space works in both places and leaves two
  // spaces after the second tag.
  ExpectRenders({
      {{{"t", "<p/onclick=\"{{.S}}\"><p a/onclick=\"{{.S}}\"><br/>"}}, "t", hostile,
       "<p/onclick=\"&#34;x onmouseover=alert(1) y&#34;\"><p a/onclick=\"&#34;x onmouseover=alert(1) y&#34;\"><br/>"},
      {{{"t", "<p{{.S}}=\"x\">"}}, "t", "class", "ERR html/template:t:1:4: expected space, attr name, or end of tag, but got \"{{.S}}\""},
      {{{"t", "<p{{if .T}} class=\"a\"{{end}}(=\"{{.S}}\">"}}, "t", hostile, kGot + "\"(=\\\"\""},
      {{{"t", "<p {{if .T}}x{{end}}onclick=\"{{.S}}\">"}}, "t", hostile, kGot + "\"onclick=\\\"\""},
      {{{"t", "<p {{if .T}}a {{end}}=\"{{.S}}\">"}}, "t", hostile, kGot + "\"=\\\"\""},
      {{{"t", "<p{{if .T}} a{{end}} =\"{{.S}}\">"}}, "t", hostile, kGot + "\"=\\\"\""},
      {{{"t", "<p {{if .T}}onclick {{else}}title {{end}}=\"{{.S}}\">"}}, "t", hostile, kGot + "\"=\\\"\""},
      // A separator or the tag's end reads the same after every branch.
      {{{"t", "<option{{if .T}} selected{{end}}><p{{if .T}} a{{end}} title=\"{{.S}}\"{{if .Z}} b{{end}}/>"}}, "t", hostile,
       "<option selected><p a title=\"x onmouseover=alert(1) y\"/>"},
      // A called template knows whether it starts straight after a tag name.
      {{{"t", "<p {{template \"a\" .}}><p{{template \"a\" .}}>{{define \"a\"}}(=\"{{.S}}\"{{end}}"}}, "t", hostile,
       kGot + "\"(=\\\"\""},
      {{{"t", "<p{{template \"a\" .}}><p {{template \"a\" .}}>{{define \"a\"}} title=\"{{.S}}\"{{end}}"}}, "t", hostile,
       "<p title=\"x onmouseover=alert(1) y\"><p  title=\"x onmouseover=alert(1) y\">"},
  });
}

// Where a value stands in the URL decides its escaping. For "a/b?c d" the path keeps '/' and '?'
// and gives "a/b?c%20d", while after a '?' it becomes "a%2fb%3fc%20d". An existing "%41" is kept,
// but the '%' of "%zz" becomes "%25". The scheme is checked where a value begins the URL, so a
// literal "javascript:" in the template stays. Attribute names such as data-url, mysrc and myuri
// are treated as URLs; data-x is not. In srcset each candidate is judged alone, and one with a
// space inside its URL is replaced.
TEST(EscapeRenderTest, UrlAttributesAndSrcset) {
  ExpectRenders({
      {{{"t"s, "<a href=\"{{.U}}\">{{.S}}</a><a href=\"/p?q={{.S}}&r={{.N}}#{{.S}}\">"s}}, "t"s, "a b&c"s,
       "<a href=\"#ZgotmplZ\">a b&amp;c</a><a href=\"/p?q=a%20b%26c&r=42#a%20b%26c\">"s},
      {{{"t"s, "<a href=\"{{.S}}\">"s}}, "t"s, " JaVaScRiPt:alert(1)"s,
       "<a href=\"#ZgotmplZ\">"s},
      {{{"t"s, "<a href=\"{{.S}}\">"s}}, "t"s, "javascript&#58;alert(1)"s,
       "<a href=\"javascript&amp;#58;alert%281%29\">"s},
      {{{"t"s, "<a href=\"{{.S}}\">"s}}, "t"s, "HTTPS://x.org/a b?c=<d>&e#f%41%zz"s,
       "<a href=\"HTTPS://x.org/a%20b?c=%3cd%3e&amp;e#f%41%25zz\">"s},
      {{{"t"s, "<a href=\"{{.S}}\">"s}}, "t"s, "mailto:a@b.c"s,
       "<a href=\"mailto:a@b.c\">"s},
      {{{"t"s, "<a href=\"{{.S}}\">"s}}, "t"s, "/path:colon"s,
       "<a href=\"/path:colon\">"s},
      {{{"t"s, "<a href={{.S}}>"s}}, "t"s, "/x y"s,
       "<a href=/x%20y>"s},
      {{{"t"s, "<a href=\"{{.S}}/{{.S}}\">"s}}, "t"s, "http://h/a b"s,
       "<a href=\"http://h/a%20b/http://h/a%20b\">"s},
      {{{"t"s, "<a href=\"/x/{{.S}}?{{.S}}\">"s}}, "t"s, "a/b?c d"s,
       "<a href=\"/x/a/b?c%20d?a%2fb%3fc%20d\">"s},
      {{{"t"s, "<img src=\"{{.S}}\" srcset=\"{{.S}} 2x, /b.png 1x\">"s}}, "t"s, "/a.png"s,
       "<img src=\"/a.png\" srcset=\"/a.png 2x, /b.png 1x\">"s},
      {{{"t"s, "<img srcset=\"{{.S}}\">"s}}, "t"s, "/a.png 1x, javascript:x 2x, /c d.png 3x"s,
       "<img srcset=\"/a.png 1x,#ZgotmplZ,#ZgotmplZ\">"s},
      {{{"t"s, "<p data-url=\"{{.U}}\" data-x=\"{{.U}}\" xmlns:v=\"{{.U}}\" v:href=\"{{.U}}\" mysrc=\"{{.U}}\" myuri=\"{{.U}}\">"s}}, "t"s, ""s,
       "<p data-url=\"#ZgotmplZ\" data-x=\"javascript:alert(1)\" xmlns:v=\"#ZgotmplZ\" v:href=\"#ZgotmplZ\" mysrc=\"#ZgotmplZ\" myuri=\"#ZgotmplZ\">"s},
      {{{"t"s, "<form action=\"{{.U}}\"><button formaction=\"{{.U}}\"><video poster=\"{{.U}}\"><blockquote cite=\"{{.U}}\">"s}}, "t"s, ""s,
       "<form action=\"#ZgotmplZ\"><button formaction=\"#ZgotmplZ\"><video poster=\"#ZgotmplZ\"><blockquote cite=\"#ZgotmplZ\">"s},
      {{{"t"s, "<a href=\"{{if .T}}{{.S}}{{end}}\">"s}}, "t"s, "javascript:x"s,
       "<a href=\"#ZgotmplZ\">"s},
      {{{"t"s, "<a href=\"{{range .L}}{{.}}{{end}}\">"s}}, "t"s, ""s,
       "<a href=\"a%3cb%3e\">"s},
      {{{"t"s, "<a href=\"/x?q={{.S | urlquery}}\">"s}}, "t"s, "<a&b+c>"s,
       "<a href=\"/x?q=%3Ca%26b%2Bc%3E\">"s},
      {{{"t"s, "<a href=\"javascript:{{.S}}\">"s}}, "t"s, "alert(1)"s,
       "<a href=\"javascript:alert%281%29\">"s},
  });
}

// What precedes a '/' decides whether a regular expression starts: after typeof it does, after a
// value or the name "returned" it is a division. Values outside quotes become JSON, and values
// inside quotes get string escapes without added quotes. In a handler the JavaScript is escaped
// first and the HTML second, so '"' goes to \" and then to \&#34;. A removed block comment leaves
// a space, or a newline if it contained one, so the tokens around it stay apart. The script's type
// matters too: text/template is escaped as HTML, ld+json and module as JavaScript.
TEST(EscapeRenderTest, JavaScriptInScriptsAndHandlers) {
  ExpectRenders({
      {{{"t"s, "<script>var a = {{.S}}, b = {{.N}}, c = {{.F}}, d = {{.L}}, e = {{.T}}, f = {{.Z}}, g = {{.Missing}}, h = {{.H}};</script>"s}}, "t"s, "</script><!--"s,
       "<script>var a = \"\\u003c/script\\u003e\\u003c!--\", b =  42 , c =  1.5 , d = [\"a\",\"\\u003cb\\u003e\"], e =  true , f =  null , g =  null , h = \"\\u003cb\\u003ebold\\u003c/b\\u003e \\u0026 \\u003ci\\u003eit\\u003c/i\\u003e\";</script>"s},
      {{{"t"s, "<script>var a = \"{{.S}}\", b = '{{.S}}', r = /{{.S}}/;</script>"s}}, "t"s, "\\'\"/</script>`"s,
       "<script>var a = \"\\\\\\u0027\\u0022\\/\\u003c\\/script\\u003e\\u0060\", b = '\\\\\\u0027\\u0022\\/\\u003c\\/script\\u003e\\u0060', r = /\\\\\\u0027\\u0022\\/\\u003c\\/script\\u003e`/;</script>"s},
      {{{"t"s, "<script>var a = {{.S}} / 2, r = {{.S}}/x/g;</script>"s}}, "t"s, "1"s,
       "<script>var a = \"1\" / 2, r = \"1\"/x/g;</script>"s},
      {{{"t"s, "<a onclick=\"f({{.S}}, {{.N}}, {{.L}}, {{.H}})\">"s}}, "t"s, "</script>'\""s,
       "<a onclick=\"f(&#34;\\u003c/script\\u003e&#39;\\&#34;&#34;,  42 , [&#34;a&#34;,&#34;\\u003cb\\u003e&#34;], &#34;\\u003cb\\u003ebold\\u003c/b\\u003e \\u0026 \\u003ci\\u003eit\\u003c/i\\u003e&#34;)\">"s},
      {{{"t"s, "<a onclick='f(\"{{.S}}\")'>"s}}, "t"s, "'\""s,
       "<a onclick='f(\"\\u0027\\u0022\")'>"s},
      {{{"t"s, "<a onmouseover=\"{{.S}}\">"s}}, "t"s, "alert(1)"s,
       "<a onmouseover=\"&#34;alert(1)&#34;\">"s},
      {{{"t"s, "<a onclick=\"x = &quot;{{.S}}&quot;\">"s}}, "t"s, "\""s,
       "<a onclick=\"x = &quot;\\u0022&quot;\">"s},
      {{{"t"s, "<script>var a = 1; /* {{.S}} */ var b = 2 // {{.S}}\012var c = {{.S}};</script>"s}}, "t"s, "x"s,
       "<script>var a = 1;    var b = 2 \012var c = \"x\";</script>"s},
      {{{"t"s, "<script>a/* x */b/* y\012 */c</script>"s}}, "t"s, ""s,
       "<script>a b\012c</script>"s},
      {{{"t"s, "<script>{{if .T}}var a = 1{{else}}var b = (2){{end}}/ {{.N}};</script>"s}}, "t"s, ""s,
       "<script>var a = 1/  42 ;</script>"s},
      {{{"t"s, "<script>{{range .L}}x = {{.}};{{end}}</script>"s}}, "t"s, ""s,
       "<script>x = \"a\";x = \"\\u003cb\\u003e\";</script>"s},
      {{{"t"s, "<script type=\"text/template\"><p>{{.S}}</p></script><script>{{.S}}</script>"s}}, "t"s, "<x>"s,
       "<script type=\"text/template\"><p>&lt;x&gt;</p></script><script>\"\\u003cx\\u003e\"</script>"s},
      {{{"t"s, "<script type=\"application/ld+json\">{\"a\": {{.S}}}</script><script type=\"module\">{{.S}}</script>"s}}, "t"s, "<x>"s,
       "<script type=\"application/ld+json\">{\"a\": \"\\u003cx\\u003e\"}</script><script type=\"module\">\"\\u003cx\\u003e\"</script>"s},
      {{{"t"s, "<script>x = typeof /{{.S}}/; y = z.returned / {{.N}}</script>"s}}, "t"s, "a"s,
       "<script>x = typeof /a/; y = z.returned /  42 </script>"s},
  });
}

// A bare CSS value is either passed or replaced as a whole: "red" and "#fff" pass, while
// "expression(alert(1))" becomes ZgotmplZ. Inside a CSS string nothing is refused; special
// characters turn into hex escapes, so '<' is written \3c and the style element cannot be ended
// from there. In url(...) the scheme is filtered as in an href. Comments go, and so do the actions
// inside them.
TEST(EscapeRenderTest, CssInStylesAndAttributes) {
  ExpectRenders({
      {{{"t"s, "<style>p { color: {{.S}}; font-family: \"{{.S}}\"; background: url({{.S}}) url(\"{{.S}}\") url('?{{.S}}') }</style>"s}}, "t"s, "red"s,
       "<style>p { color: red; font-family: \"red\"; background: url(red) url(\"red\") url('?red') }</style>"s},
      {{{"t"s, "<style>p { color: {{.S}} }</style>"s}}, "t"s, "expression(alert(1))"s,
       "<style>p { color: ZgotmplZ }</style>"s},
      {{{"t"s, "<style>p { color: {{.S}} }</style>"s}}, "t"s, "\\65xpression(x)"s,
       "<style>p { color: ZgotmplZ }</style>"s},
      {{{"t"s, "<style>p { color: {{.S}} }</style>"s}}, "t"s, "#fff"s,
       "<style>p { color: #fff }</style>"s},
      {{{"t"s, "<style>p { font-family: \"{{.S}}\" }</style>"s}}, "t"s, "</style><script>\"'\\"s,
       "<style>p { font-family: \"\\3c\\2fstyle\\3e\\3cscript\\3e\\22\\27\\\\\" }</style>"s},
      {{{"t"s, "<p style=\"color: {{.S}}; background: url('{{.U}}')\">"s}}, "t"s, "blue"s,
       "<p style=\"color: blue; background: url('#ZgotmplZ')\">"s},
      {{{"t"s, "<style>/* {{.S}} */ p { color: red } // {{.S}}\012</style>"s}}, "t"s, "x"s,
       "<style>   p { color: red } \012</style>"s},
  });
}

// A called template is escaped for the place it is called from: the first row calls "b" in an
// attribute, in text, in a script and in a URL and gets four different results. A callee may also
// change the caller's context, as the one that opens an href and leaves the caller to close it.
// The last two rows mark a limit: branches may leave different URL parts if no action follows
// inside that URL, or may both end in the query, so that the next value has one reading.
TEST(EscapeRenderTest, TemplateCallsBranchesAndLoops) {
  ExpectRenders({
      {{{"a.html"s, "{{define \"main\"}}<p title=\"{{template \"b\" .}}\">{{template \"b\" .}}</p><script>var x = {{template \"b\" .}};</script><a href=\"{{template \"b\" .}}\">{{end}}"s}, {"b.html"s, "{{define \"b\"}}{{.S}}{{end}}"s}}, "main"s, "<'x'>"s,
       "<p title=\"&lt;&#39;x&#39;&gt;\">&lt;&#39;x&#39;&gt;</p><script>var x = \"\\u003c'x'\\u003e\";</script><a href=\"%3c%27x%27%3e\">"s},
      {{{"a.html"s, "{{define \"main\"}}<a {{template \"attrs\" .}}>{{end}}{{define \"attrs\"}}title=\"{{.S}}\" href=\"{{.U}}\"{{end}}"s}}, "main"s, "q\""s,
       "<a title=\"q&#34;\" href=\"#ZgotmplZ\">"s},
      {{{"a.html"s, "{{define \"main\"}}<p>{{template \"r\" .L}}</p>{{end}}{{define \"r\"}}{{range .}}<i>{{.}}</i>{{end}}{{end}}"s}}, "main"s, ""s,
       "<p><i>a</i><i>&lt;b&gt;</i></p>"s},
      {{{"a.html"s, "{{define \"main\"}}{{template \"r\" 3}}{{end}}{{define \"r\"}}{{if .}}<b>{{.}}{{template \"r\" 0}}</b>{{end}}{{end}}"s}}, "main"s, ""s,
       "<b>3</b>"s},
      {{{"a.html"s, "{{define \"main\"}}<title>{{template \"t\" .}}</title>{{end}}{{define \"t\"}}<b>{{.S}}</b>{{end}}"s}}, "main"s, "<x>"s,
       "<title>&lt;b>&lt;x&gt;&lt;/b></title>"s},
      {{{"a.html"s, "{{define \"main\"}}{{template \"t\" .}}\"></a>{{end}}{{define \"t\"}}<a href=\"{{.U}}{{end}}"s}}, "main"s, ""s,
       "<a href=\"#ZgotmplZ\"></a>"s},
      {{{"a.html"s, "{{define \"x\"}}<b>{{.}}</b>{{end}}<script>var s = \"{{template \"x\" .S}}\";</script>"s}}, "a.html"s, "\"</b>"s,
       "<script>var s = \"<b>\\u0022\\u003c\\/b\\u003e</b>\";</script>"s},
      {{{"a.html"s, "<p>{{template \"x\" .S}}</p>{{define \"x\"}}<b>{{.}}</b>{{end}}"s}}, "x"s, "\"</b>"s,
       "<b>map[E: F:1.5 H:&lt;b&gt;bold&lt;/b&gt; &amp; &lt;i&gt;it&lt;/i&gt; L:[a &lt;b&gt;] N:42 S:&#34;&lt;/b&gt; T:true U:javascript:alert(1) Z:&lt;nil&gt;]</b>"s},
      {{{"t"s, "{{block \"b\" .}}<i>{{.S}}</i>{{end}}"s}}, "t"s, "<>"s,
       "<i>&lt;&gt;</i>"s},
      {{{"t"s, "{{range .L}}<a href=\"/{{.}}\">{{.}}</a>{{end}}"s}}, "t"s, ""s,
       "<a href=\"/a\">a</a><a href=\"/%3cb%3e\">&lt;b&gt;</a>"s},
      {{{"t"s, "{{range $i, $e := .L}}{{if $i}}, {{end}}<b title=\"{{$e}}\">{{$i}}</b>{{end}}"s}}, "t"s, ""s,
       "<b title=\"a\">0</b>, <b title=\"&lt;b&gt;\">1</b>"s},
      {{{"t"s, "{{range .L}}{{if eq . \"a\"}}{{continue}}{{end}}<b>{{.}}</b>{{end}}"s}}, "t"s, ""s,
       "<b>&lt;b&gt;</b>"s},
      {{{"t"s, "{{range .L}}{{if eq . \"a\"}}<b>{{break}}{{end}}<i>{{.}}</i>{{end}}"s}}, "t"s, ""s,
       "<b>"s},
      {{{"t"s, "{{with .S}}<i>{{.}}</i>{{else}}none{{end}}"s}}, "t"s, "<x>"s,
       "<i>&lt;x&gt;</i>"s},
      {{{"t"s, "{{with .E}}<i>{{.}}</i>{{else}}<b>{{$.S}}</b>{{end}}"s}}, "t"s, "<x>"s,
       "<b>&lt;x&gt;</b>"s},
      {{{"t"s, "{{$x := .S}}{{$x}}<a href=\"{{$x}}\">{{$x = \"y\"}}{{$x}}"s}}, "t"s, "javascript:x"s,
       "javascript:x<a href=\"#ZgotmplZ\">y"s},
      {{{"t"s, "<a href=\"x{{if .T}}?{{end}}\">{{.S}}</a>"s}}, "t"s, "q"s,
       "<a href=\"x?\">q</a>"s},
      {{{"t"s, "<a href=\"{{if .T}}/a?b{{else}}/c?d{{end}}={{.S}}\">"s}}, "t"s, "e f"s,
       "<a href=\"/a?b=e%20f\">"s},
  });
}

TEST(EscapeRenderTest, PredefinedEscapersAreMergedOrKept) {
  ExpectRenders({
      {{{"t"s, "{{.S | html}} {{html .S}} {{.S | urlquery}} {{print .S | html}} {{html .S .N}}"s}}, "t"s, "<a&b+c>\""s,
       "&lt;a&amp;b+c&gt;&#34; &lt;a&amp;b+c&gt;&#34; %3Ca%26b%2Bc%3E%22 &lt;a&amp;b+c&gt;&#34; &lt;a&amp;b+c&gt;&#34;42"s},
      {{{"t"s, "<a title=\"{{.S | html}}\">"s}}, "t"s, "<a&b+c>"s,
       "<a title=\"&lt;a&amp;b+c&gt;\">"s},
      {{{"t"s, "<a href=\"/x?q={{.S | urlquery}}\">"s}}, "t"s, "<a&b+c>"s,
       "<a href=\"/x?q=%3Ca%26b%2Bc%3E\">"s},
      {{{"t"s, "<a href=\"{{.S | urlquery}}\">"s}}, "t"s, "<a&b+c>"s,
       "<a href=\"%3Ca%26b%2Bc%3E\">"s},
      {{{"t"s, "<script>var s = \"{{.S | html}}\";</script>"s}}, "t"s, "<\""s,
       "<script>var s = \"\\u0026lt;\\u0026#34;\";</script>"s},
      {{{"t"s, "{{.S | printf \"%q\"}} {{printf \"%s<%d>\" .S .N}}"s}}, "t"s, "<x>"s,
       "&#34;&lt;x&gt;&#34; &lt;x&gt;&lt;42&gt;"s},
  });
}

// Positions are line and column, with the column counted from zero: in {{.S | html | print}} the
// pipeline starts after two braces, hence 1:2. A loop body is checked as if it ran again from
// where it ended, so an open "<a title=" fails on the '<' of the next round. break and continue
// are compared in the same way. Two script rows are not errors: slashes after an optional division
// are accepted when no action depends on them, and after "x" or "(y" both branches agree on
// division.
TEST(EscapeErrorTest, ErrorsReadLikeGoAndRepeat) {
  ExpectRenders({
      {{{"a.html"s, "{{define \"main\"}}{{template \"nope\" .}}{{end}}"s}}, "main"s, ""s,
       "ERR html/template:a.html:1:28: no such template \"nope\""s},
      {{{"a.html"s, "x\012{{define \"main\"}}\012  <a href=\"{{if .T}}?x{{end}}{{.S}}\">{{end}}"s}}, "main"s, ""s,
       "ERR html/template:a.html:3:31: {{.S}} appears in an ambiguous context within a URL"s},
      {{{"a.html"s, "{{define \"main\"}}<a href=\"{{template \"r\" .}}\">{{end}}{{define \"r\"}}{{if .T}}{{template \"r\" .E}}{{else}}x?{{end}}{{.S}}{{end}}"s}}, "main"s, "v"s,
       "ERR html/template:a.html:1:114: {{.S}} appears in an ambiguous context within a URL"s},
      {{{"a.html"s, "{{define \"main\"}}{{template \"t\" .}}{{end}}{{define \"t\"}}<a href=\"{{end}}"s}}, "main"s, ""s,
       "ERR html/template:main: ends in a non-text context: {stateURL delimDoubleQuote urlPartNone jsCtxRegexp attrURL elementNone <nil>}"s},
      {{{"t"s, "<a href=\"{{.S}}"s}}, "t"s, ""s,
       "ERR html/template:t: ends in a non-text context: {stateURL delimDoubleQuote urlPartNone jsCtxRegexp attrURL elementNone <nil>}"s},
      {{{"t"s, "<a b\"c>"s}}, "t"s, ""s,
       "ERR html/template:t: \"\\\"\" in attribute name: \" b\\\"c>\""s},
      {{{"t"s, "<a b\"c\xC2\xA0>"s}}, "t"s, ""s,  // %q escapes a no-break space
       "ERR html/template:t: \"\\\"\" in attribute name: \" b\\\"c\\u00a0>\""s},
      {{{"t"s, "<a b'c>"s}}, "t"s, ""s,
       "ERR html/template:t: \"'\" in attribute name: \" b'c>\""s},
      {{{"t"s, "<a =x>"s}}, "t"s, ""s,
       "ERR html/template:t: expected space, attr name, or end of tag, but got \"=x>\""s},
      {{{"t"s, "<a href=x\"y>"s}}, "t"s, ""s,
       "ERR html/template:t: \"\\\"\" in unquoted attr: \"x\\\"y\""s},
      {{{"t"s, "<a title=x`y>"s}}, "t"s, ""s,
       "ERR html/template:t: \"`\" in unquoted attr: \"x`y\""s},
      {{{"t"s, "{{if .T}}<a>{{else}}<a href=\"{{end}}"s}}, "t"s, ""s,
       "ERR html/template:t:1:5: {{if}} branches end in different contexts: {stateText delimNone urlPartNone jsCtxRegexp attrNone elementNone <nil>}, {stateURL delimDoubleQuote urlPartNone jsCtxRegexp attrURL elementNone <nil>}"s},
      {{{"t"s, "{{with .T}}<p>{{else}}<a title=\"{{end}}"s}}, "t"s, ""s,
       "ERR html/template:t:1:7: {{with}} branches end in different contexts: {stateText delimNone urlPartNone jsCtxRegexp attrNone elementNone <nil>}, {stateAttr delimDoubleQuote urlPartNone jsCtxRegexp attrNone elementNone <nil>}"s},
      {{{"t"s, "\012{{range .L}}<a title={{end}}"s}}, "t"s, ""s,
       "ERR html/template:t:2: on range loop re-entry: \"<\" in unquoted attr: \"<a\""s},
      {{{"t"s, "{{range .L}}<a href=\"{{end}}\">"s}}, "t"s, ""s,
       "ERR html/template:t:1:8: on range loop re-entry: {{range}} branches end in different contexts: {stateURL delimDoubleQuote urlPartNone jsCtxRegexp attrURL elementNone <nil>}, {stateTag delimNone urlPartNone jsCtxRegexp attrNone elementNone <nil>}"s},
      {{{"t"s, "{{range .L}}{{if .}}<a href=\"{{break}}{{end}}\">{{end}}"s}}, "t"s, ""s,
       "ERR html/template:t:1:31: at range loop break: {{range}} branches end in different contexts: {stateText delimNone urlPartNone jsCtxRegexp attrNone elementNone <nil>}, {stateURL delimDoubleQuote urlPartNone jsCtxRegexp attrURL elementNone <nil>}"s},
      {{{"t"s, "{{range .L}}{{if .}}<a href=\"{{continue}}{{end}}\">{{end}}"s}}, "t"s, ""s,
       "ERR html/template:t:1:31: at range loop continue: {{range}} branches end in different contexts: {stateText delimNone urlPartNone jsCtxRegexp attrNone elementNone <nil>}, {stateURL delimDoubleQuote urlPartNone jsCtxRegexp attrURL elementNone <nil>}"s},
      {{{"t"s, "{{.S | html | print}}"s}}, "t"s, ""s,
       "ERR html/template:t:1:2: predefined escaper \"html\" disallowed in template"s},
      {{{"t"s, "<a title={{.S | html}}>"s}}, "t"s, ""s,
       "ERR html/template:t:1:11: predefined escaper \"html\" disallowed in template"s},
      {{{"t"s, "<script>var x = a {{if .T}}/ 2{{end}} /re/</script>"s}}, "t"s, ""s,
       "<script>var x = a / 2 /re/</script>"s},
      {{{"t"s, "<script>{{if .T}}x{{else}}(y{{end}} /{{.S}}/</script>"s}}, "t"s, ""s,
       "<script>x /\"\"/</script>"s},
      {{{"t"s, "<script>var s = \"\\"s}}, "t"s, ""s,
       "ERR html/template:t: unfinished escape sequence in JS string: \"\\\\\""s},
      {{{"t"s, "<style>p{a:\"\\"s}}, "t"s, ""s,
       "ERR html/template:t: unfinished escape sequence in CSS string: \"\\\\\""s},
      {{{"t"s, "<script>/["s}}, "t"s, ""s,
       "ERR html/template:t: unfinished JS regexp charset: \"[\""s},
      {{{"t"s, "<script>"s}}, "t"s, ""s,
       "ERR html/template:t: ends in a non-text context: {stateJS delimNone urlPartNone jsCtxRegexp attrNone elementScript <nil>}"s},
      {{{"t"s, "<style>"s}}, "t"s, ""s,
       "ERR html/template:t: ends in a non-text context: {stateCSS delimNone urlPartNone jsCtxRegexp attrNone elementStyle <nil>}"s},
      {{{"t"s, "<title>"s}}, "t"s, ""s,
       "ERR html/template:t: ends in a non-text context: {stateRCDATA delimNone urlPartNone jsCtxRegexp attrNone elementTitle <nil>}"s},
      {{{"t"s, "<!-- x"s}}, "t"s, ""s,
       "ERR html/template:t: ends in a non-text context: {stateHTMLCmt delimNone urlPartNone jsCtxRegexp attrNone elementNone <nil>}"s},
  });
}

// Actions in unquoted attributes render an empty value as a placeholder, so
// the next attribute cannot become this one's value.
TEST(EscapeCve202329400, EmptyUnquotedAttributeValue) {
  // Nil is replaced just like the empty string, although neither prints anything in element text.
  // A value with content passes through without the placeholder.
  ExpectRenders({
      {{{"t", "<a title={{.E}} href={{.E}} alt={{.Z}}>"}}, "t", "",
       "<a title=ZgotmplZ href=ZgotmplZ alt=ZgotmplZ>"},
      {{{"t", "<a title={{.S}}>"}}, "t", "x", "<a title=x>"},
  });
}

// Angle brackets in CSS values could end the style element.
TEST(EscapeCve202324539, AngleBracketsInCss) {
  // The action is replaced, not the declaration around it, so the literal '/' between two replaced
  // values stays. The last value contains no bracket, only the CSS escape \3c that stands for '<',
  // and it is refused all the same.
  ExpectRenders({
      {{{"t", "<style>p { a: {{.S}}/{{.S}} }</style>"}}, "t", "</style><script>",
       "<style>p { a: ZgotmplZ/ZgotmplZ }</style>"},
      {{{"t", "<p style=\"a: {{.S}}\">"}}, "t", "a>b", "<p style=\"a: ZgotmplZ\">"},
      {{{"t", "<style>p { a: {{.S}} }</style>"}}, "t", "\\3c x", "<style>p { a: ZgotmplZ }</style>"},
  });
}

// Every JS white space character separates a keyword from a following '/':
// after "return" plus U+00A0 (or U+FEFF, U+3000, ...) a regexp starts.
TEST(EscapeCve202324540, AllJsWhitespace) {
  ExpectRenders({
      {{{"t", "<script>function f(){return\u00a0/{{.S}}/}</script>"}}, "t", "a+b",
       "<script>function f(){return\u00a0/a\\u002bb/}</script>"},
      {{{"t", "<script>function f(){return\ufeff/{{.S}}/}</script>"}}, "t", "x",
       "<script>function f(){return\ufeff/x/}</script>"},
      {{{"t", "<script>function f(){return\u3000\u2009/{{.S}}/}</script>"}}, "t", "x",
       "<script>function f(){return\u3000\u2009/x/}</script>"},
      {{{"t", "<script>x = a\u00a0/ {{.N}}</script>"}}, "t", "", "<script>x = a\u00a0/  42 </script>"},
  });
}

// "<!--", "-->" and a hashbang start line comments in scripts: they are
// dropped like other comments and actions in them print nothing.
TEST(EscapeCve202339318, HtmlLikeCommentsInScripts) {
  // The comment ends before the newline, which is kept, so the next statement still starts on its
  // own line. The second action proves that the comment is over: it is printed as a JSON string,
  // while the one inside the comment leaves nothing.
  ExpectRenders({
      {{{"t", "<script>var a = 1 <!-- {{.S}}\nvar b = {{.S}};</script>"}}, "t", "x",
       "<script>var a = 1 \nvar b = \"x\";</script>"},
      {{{"t", "<script>var a = 1 --> {{.S}}\nvar b = {{.S}};</script>"}}, "t", "x",
       "<script>var a = 1 \nvar b = \"x\";</script>"},
      {{{"t", "<script>#! {{.S}}\nvar b = {{.S}};</script>"}}, "t", "x",
       "<script>\nvar b = \"x\";</script>"},
      // Outside scripts "<!--" is an HTML comment, as before.
      {{{"t", "<p>a<!-- {{.S}} -->b</p>"}}, "t", "x", "<p>ab</p>"},
  });
}

// "<script" and "<!--" inside JS literals of a script element are written
// with "\x3C", so no HTML parser enters the states in which "</script>"
// would not end the script. "</script" itself ends the element there as it
// does everywhere in a script (Go instead writes it as "\x3C/script" and
// keeps the literal going).
TEST(EscapeCve202339319, SpecialTagsInScriptLiterals) {
  // In the first and third rows the action comes after "</script>", so it is escaped as element
  // text although the JavaScript literal was never closed. In the second, "<SCRIPT>" is rewritten
  // in upper case too, and '<' is the one character replaced: "\x3C" means the same '<' to
  // JavaScript but does not look like a tag to HTML.
  ExpectRenders({
      {{{"t", "<script>var s = \"</script>{{.S}}\";</script><p>{{.S}}</p>"}}, "t", "<x>",
       "<script>var s = \"</script>&lt;x&gt;\";</script><p>&lt;x&gt;</p>"},
      {{{"t", "<script>var s = '<!--{{.S}}', t = `<SCRIPT>`;</script>"}}, "t", "'",
       "<script>var s = '\\x3C!--\\u0027', t = `\\x3CSCRIPT>`;</script>"},
      {{{"t", "<script>var r = /</script>{{.S}}/;</script>"}}, "t", "a.b",
       "<script>var r = /</script>a.b/;</script>"},
  });
}

// "</script" followed by white space, '/' or '>' ends a script element in
// every JavaScript state, as a browser's tokenizer reads it: comments do not
// swallow it, nor do literals. A hashbang comment exists only as the first
// bytes of a script; elsewhere "#!" is plain (invalid) code.
TEST(EscapeRenderTest, ScriptEndsAtItsEndTagAndHashbangOnlyAtItsStart) {
  // This tail follows the end tag in each row and tests whether the script was really left. Its
  // text needs no escaping in a quoted attribute or in an element, so it must appear unchanged. If
  // the tokenizer were still in a script, the value would be written by JavaScript rules or
  // dropped with a comment.
  const std::string after = "<p title=\"{{.S}}\">{{.S}}</p>";
  const std::string after_out = "<p title=\"x onmouseover=alert(1) y\">x onmouseover=alert(1) y</p>";
  const std::string hostile = "x onmouseover=alert(1) y";
  struct Row {
    std::string script;  // the text between <script> and </script...
    std::string end;     // the end tag as written
    std::string out;     // the script's text in the output
  };
  // Expected text keeps the spaces that stood before a comment. A line comment cut off by the end
  // tag leaves nothing of itself, so "var a = 1; " keeps its one space, while a block comment
  // leaves a space of its own and gives two.
  const Row kRows[] = {
      {"var a = 1; #! x", "</script>", "var a = 1; #! x"},  // code
      {"var a = 1; // c ", "</script>", "var a = 1; "},     // line comment
      {"var a = 1; /* c ", "</script>", "var a = 1;  "},    // block comment
      {"var a = 1 <!-- c ", "</script>", "var a = 1 "},     // HTML-like comments
      {"var a = 1\n--> c ", "</script>", "var a = 1\n"},
      {"#! c ", "</script>", ""},                            // hashbang
      {"var s = \"a ", "</SCRIPT>", "var s = \"a "},         // literals
      {"var s = 'a ", "</script/>", "var s = 'a "},
      {"var s = `a ${ b ", "</script\t>", "var s = `a ${ b "},
      {"var r = /a ", "</script >", "var r = /a "},
      {"x = 1", "</script\r>", "x = 1"},  // read as the "\n" it becomes
  };
  std::vector<RenderCase> cases;
  for (const Row& r : kRows) {
    // The end tag is copied to the expected output exactly as written, with its case, slash or
    // white space, because recognising it must not alter it.
    cases.push_back({{{"t", "<script>" + r.script + r.end + after}}, "t", hostile,
                     "<script>" + r.out + r.end + after_out});
  }
  ExpectRenders(cases);
  // An action before "#!" counts as output, since even an empty string is written as "" in a
  // script, so no hashbang can follow it. A branch may print nothing, and then "#!" can be the
  // first bytes. Where that is possible the line is treated as a comment, and its action prints
  // nothing.
  ExpectRenders({
      // Only the very first bytes: not after white space or a value.
      {{{"t", "<script> #! {{.S}}</script>"}}, "t", "x", "<script> #! \"x\"</script>"},
      {{{"t", "<script>{{.S}}#! {{.S}}</script>"}}, "t", "x", "<script>\"x\"#! \"x\"</script>"},
      // The first bytes in a branch, after one that may print nothing, or
      // in a called template may be them.
      {{{"t", "<script>{{if .T}}#! {{.S}}\n{{end}}var b = {{.S}};</script>"}}, "t", "x",
       "<script>\nvar b = \"x\";</script>"},
      {{{"t", "<script>{{if .Z}}var a = 1;{{end}}#! {{.S}}\nvar b = {{.S}};</script>"}}, "t", "x",
       "<script>\nvar b = \"x\";</script>"},
      {{{"t", "<script>{{template \"js\" .}}</script>{{define \"js\"}}#! {{.S}}\nvar b = {{.S}};{{end}}"}},
       "t", "x", "<script>\nvar b = \"x\";</script>"},
  });
}

// Actions inside JS template literals are escaped (Go 1.22 and later) rather
// than rejected as the fix for CVE-2023-24538 first did; a ${...}
// substitution is JavaScript again.
TEST(EscapeCve202324538, ActionsInTemplateLiterals) {
  ExpectRenders({
      {{{"t", "<script>var s = `a {{.S}} ${ {{.S}} } ${ {a: {{.N}} } } b {{.S}}`;</script>"}},
       "t", "`${x}",
       "<script>var s = `a \\u0060\\u0024\\u007bx\\u007d ${ \"`${x}\" } ${ {a:  42  } } b "
       "\\u0060\\u0024\\u007bx\\u007d`;</script>"},
      {{{"t", "<script>var s = `{{.S}}`; var r = /{{.S}}/;</script>"}}, "t", "</script>",
       "<script>var s = `\\u003c\\/script\\u003e`; var r = /\\u003c\\/script\\u003e/;</script>"},
  });
}

// "bad" leaves its href open, which is an error when it is rendered by itself but not when
// "caller" adds the closing quote. An error must therefore belong to the template that was
// executed, not to the set or to the templates it calls.
TEST(EscapeErrorTest, FailedTemplateDoesNotAffectOthers) {
  auto [set, err] = Set::Parse({{"a.html",
                                 "{{define \"bad\"}}<a href=\"{{.S}}{{end}}"
                                 "{{define \"good\"}}<p>{{.S}}</p>{{end}}"
                                 "{{define \"caller\"}}{{template \"bad\" .}}\">{{end}}"}});
  ASSERT_FALSE(err) << err.Text();
  PageData data("<x>");
  // "bad" goes first in each round, so "good" and "caller" run after a failure in the same set.
  // The second round checks that the failure is reported again and that rendering "caller" in
  // between has not changed the result for "bad".
  for (int i = 0; i < 2; ++i) {
    auto [bad, e1] = set.ExecuteToString("bad", data.value());
    EXPECT_EQ(e1.Text(),
              "html/template:bad: ends in a non-text context: {stateURL delimDoubleQuote "
              "urlPartNone jsCtxRegexp attrURL elementNone <nil>}");
    auto [good, e2] = set.ExecuteToString("good", data.value());
    EXPECT_FALSE(e2) << e2.Text();
    EXPECT_EQ(good, "<p>&lt;x&gt;</p>");
    // A caller may end the attribute the callee leaves open.
    auto [caller, e3] = set.ExecuteToString("caller", data.value());
    EXPECT_FALSE(e3) << e3.Text();
    EXPECT_EQ(caller, "<a href=\"%3cx%3e\">");
  }
}

// The order is the point here: "b" is rendered for text before "a" calls it from an attribute in
// the same set. The literal "<i>x</i>" of "b" is left alone in both places, as brackets in a
// quoted value do not end it.
TEST(EscapeRenderTest, TemplateRenderedAloneAndFromAttributes) {
  // "b" is escaped for text when rendered first, then called from an
  // attribute: the attribute's copy is escaped on its own.
  auto [set, err] = Set::Parse({{"a.html",
                                 "{{define \"a\"}}<a title=\"{{template \"b\" .}}\">"
                                 "{{template \"b\" .}}</a>{{end}}"
                                 "{{define \"b\"}}{{.S}}<i>x</i>{{end}}"}});
  ASSERT_FALSE(err) << err.Text();
  // '<' and '"' are written alike in element text and in a quoted attribute, as "&lt;&#34;", so
  // the same four-part pattern is expected at each use of "b". Escaping the shared copy a second
  // time would show as "&amp;lt;".
  PageData data("<\"");
  auto [b, e1] = set.ExecuteToString("b", data.value());
  EXPECT_EQ(b, "&lt;&#34;<i>x</i>");
  auto [a, e2] = set.ExecuteToString("a", data.value());
  EXPECT_FALSE(e2) << e2.Text();
  EXPECT_EQ(a, "<a title=\"&lt;&#34;<i>x</i>\">&lt;&#34;<i>x</i></a>");
}

}  // namespace
}  // namespace tmpl
