// Escaper functions over hostile text. Expected bytes are html/template's
// (Go); where a security fix changed Go's output, the fixed output is pinned
// in a test named after the advisory.
#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <initializer_list>
#include <limits>
#include <random>
#include <utility>
#include <vector>
#include <string>
#include <string_view>

#include "tmpl/detail/escape/escapers.h"
#include "date/date.h"
#include "tmpl/tmpl.h"

namespace tmpl::detail::escape {
namespace {

using namespace std::string_view_literals;

// The tables fill these views from sv literals, whose length counts embedded NUL bytes; a plain C
// string would end at the first one.
struct Case {
  std::string_view in;
  std::string_view want;
};

using TextFn = void (*)(std::string&, std::string_view);

// Runs the escapers of one context in order, as a pipeline does.
std::string Chain(const std::vector<TextFn>& fns, std::string_view in) {
  // Each stage reads the finished output of the one before. The escapers append to their output,
  // so each stage gets a fresh string, and cur is replaced only after the stage has stopped
  // reading it. With no stages the input comes back unchanged.
  std::string cur(in);
  for (TextFn f : fns) {
    std::string out;
    f(out, cur);
    cur = std::move(out);
  }
  return cur;
}

// Binds the third argument to false, so that an escaper with a flag fits TextFn and can stand in a
// table next to those without one.
template <void (*F)(std::string&, std::string_view, bool)>
void Plain(std::string& out, std::string_view s) { F(out, s, false); }
// As Plain, with the flag true: the text counts as HTML already. What this changes depends on the
// escaper: EscapeHtml passes tags through, EscapeAttr drops them and EscapeRcdata shows them as
// text.
template <void (*F)(std::string&, std::string_view, bool)>
void Trusted(std::string& out, std::string_view s) { F(out, s, true); }

// Goes on after a mismatch, so one run reports all failing rows. PrintToString makes control bytes
// and invalid UTF-8 visible in the message.
void ExpectTable(const std::vector<TextFn>& fns, std::initializer_list<Case> cases) {
  for (const Case& c : cases) {
    EXPECT_EQ(Chain(fns, c.in), c.want) << "input: " << testing::PrintToString(std::string(c.in));
  }
}

// Eleven hostile inputs through the eight text escapers, each run as its
// context's pipeline runs it: one row per input, one column per context.
// Element text, quoted attribute values and RCDATA treat untrusted text
// alike, so they share a column.
struct Column {
  std::string_view name;
  std::vector<std::vector<TextFn>> pipelines;  // each must give the column's bytes
};

// In the last column the order counts. EscapeUrl first turns a&b into a%26b, which EscapeAttr
// leaves alone; the other way round the ampersand would become &amp; and end up as a%26amp%3bb.
const Column kColumns[] = {
    {"html, attr, rcdata", {{&Plain<EscapeHtml>}, {&Plain<EscapeAttr>}, {&Plain<EscapeRcdata>}}},
    {"nospace", {{&Plain<EscapeHtmlNospace>}}},
    {"js string", {{&EscapeJsStr}}},
    {"js regexp", {{&EscapeJsRegexp}}},
    {"css", {{&EscapeCss}}},
    {"url query", {{&EscapeUrl, &Plain<EscapeAttr>}}},
};

struct HostileRow {
  std::string_view in;
  // Sized from kColumns, so surplus entries do not compile. A new column leaves an empty view in
  // each row until its expected text is added, and the comparison then fails.
  std::array<std::string_view, std::size(kColumns)> want;  // in kColumns' order
};

// Bytes are written in octal because such an escape takes at most three digits: in nul\000byte a
// hex escape would swallow the b. In the css column a space ends an escape when a hex digit, a
// space or the end of the text follows: \3e alert needs one, \3cscript does not. At the end it
// guards against whatever text comes next.
const HostileRow kHostileRows[] = {
    {"<script>alert('x')</script>"sv, {
        "&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;"sv,  // html, attr, rcdata
        "&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;"sv,  // nospace
        "\\u003cscript\\u003ealert(\\u0027x\\u0027)\\u003c\\/script\\u003e"sv,  // js string
        "\\u003cscript\\u003ealert\\(\\u0027x\\u0027\\)\\u003c\\/script\\u003e"sv,  // js regexp
        "\\3cscript\\3e alert\\28\\27x\\27\\29\\3c\\2fscript\\3e "sv,  // css
        "%3cscript%3ealert%28%27x%27%29%3c%2fscript%3e"sv,  // url query
    }},
    {"\"double\" 'single'"sv, {
        "&#34;double&#34; &#39;single&#39;"sv,  // html, attr, rcdata
        "&#34;double&#34;&#32;&#39;single&#39;"sv,  // nospace
        "\\u0022double\\u0022 \\u0027single\\u0027"sv,  // js string
        "\\u0022double\\u0022 \\u0027single\\u0027"sv,  // js regexp
        "\\22 double\\22  \\27single\\27 "sv,  // css
        "%22double%22%20%27single%27"sv,  // url query
    }},
    {"a&b+c=d`e"sv, {
        "a&amp;b&#43;c=d`e"sv,  // html, attr, rcdata
        "a&amp;b&#43;c&#61;d&#96;e"sv,  // nospace
        "a\\u0026b\\u002bc=d\\u0060e"sv,  // js string
        "a\\u0026b\\u002bc=d`e"sv,  // js regexp
        "a\\26 b\\2b c=d`e"sv,  // css
        "a%26b%2bc%3dd%60e"sv,  // url query
    }},
    {"nul\000byte"sv, {
        "nul\357\277\275byte"sv,  // html, attr, rcdata
        "nul&#xfffd;byte"sv,  // nospace
        "nul\\u0000byte"sv,  // js string
        "nul\\u0000byte"sv,  // js regexp
        "nul\\0 byte"sv,  // css
        "nul%00byte"sv,  // url query
    }},
    {"bad\377utf8\303"sv, {
        "bad\377utf8\303"sv,  // html, attr, rcdata
        "bad&#xfffd;utf8&#xfffd;"sv,  // nospace
        "bad\377utf8\303"sv,  // js string
        "bad\377utf8\303"sv,  // js regexp
        "bad\377utf8\303"sv,  // css
        "bad%ffutf8%c3"sv,  // url query
    }},
    {"line\012sep\342\200\250para\342\200\251"sv, {
        "line\012sep\342\200\250para\342\200\251"sv,  // html, attr, rcdata
        "line&#10;sep\342\200\250para\342\200\251"sv,  // nospace
        "line\\nsep\\u2028para\\u2029"sv,  // js string
        "line\\nsep\\u2028para\\u2029"sv,  // js regexp
        "line\\asep\342\200\250para\342\200\251"sv,  // css
        "line%0asep%e2%80%a8para%e2%80%a9"sv,  // url query
    }},
    {"\357\267\220nonchar\357\277\277"sv, {
        "\357\267\220nonchar\357\277\277"sv,  // html, attr, rcdata
        "&#xfdd0;nonchar&#xffff;"sv,  // nospace
        "\357\267\220nonchar\357\277\277"sv,  // js string
        "\357\267\220nonchar\357\277\277"sv,  // js regexp
        "\357\267\220nonchar\357\277\277"sv,  // css
        "%ef%b7%90nonchar%ef%bf%bf"sv,  // url query
    }},
    {"</script><!--"sv, {
        "&lt;/script&gt;&lt;!--"sv,  // html, attr, rcdata
        "&lt;/script&gt;&lt;!--"sv,  // nospace
        "\\u003c\\/script\\u003e\\u003c!--"sv,  // js string
        "\\u003c\\/script\\u003e\\u003c!\\-\\-"sv,  // js regexp
        "\\3c\\2fscript\\3e\\3c!--"sv,  // css
        "%3c%2fscript%3e%3c%21--"sv,  // url query
    }},
    {"tab\011cr\015 ff\014 vt\013"sv, {
        "tab\011cr\015 ff\014 vt\013"sv,  // html, attr, rcdata
        "tab&#9;cr&#13;&#32;ff&#12;&#32;vt&#11;"sv,  // nospace
        "tab\\tcr\\r ff\\f vt\\u000b"sv,  // js string
        "tab\\tcr\\r ff\\f vt\\u000b"sv,  // js regexp
        "tab\\9 cr\\d  ff\\c  vt\013"sv,  // css
        "tab%09cr%0d%20ff%0c%20vt%0b"sv,  // url query
    }},
    {"caf\303\251 \342\202\254"sv, {
        "caf\303\251 \342\202\254"sv,  // html, attr, rcdata
        "caf\303\251&#32;\342\202\254"sv,  // nospace
        "caf\303\251 \342\202\254"sv,  // js string
        "caf\303\251 \342\202\254"sv,  // js regexp
        "caf\303\251 \342\202\254"sv,  // css
        "caf%c3%a9%20%e2%82%ac"sv,  // url query
    }},
    {"a\\b/c"sv, {
        "a\\b/c"sv,  // html, attr, rcdata
        "a\\b/c"sv,  // nospace
        "a\\\\b\\/c"sv,  // js string
        "a\\\\b\\/c"sv,  // js regexp
        "a\\\\b\\2f c"sv,  // css
        "a%5cb%2fc"sv,  // url query
    }},
};

// The inner loop runs each pipeline of a column against the same expected text, which is how the
// three escapers of the first column are held to identical output.
TEST(EscaperTableTest, HostileTextInEveryTextContext) {
  for (const HostileRow& row : kHostileRows) {
    for (std::size_t c = 0; c < std::size(kColumns); ++c) {
      for (const std::vector<TextFn>& pipeline : kColumns[c].pipelines) {
        EXPECT_EQ(Chain(pipeline, row.in), row.want[c])
            << kColumns[c].name << ", input: " << testing::PrintToString(std::string(row.in));
      }
    }
  }
}

// Nothing changes, not even the loose < and & of 1 < 2 & 3: with the flag set, EscapeHtml does not
// repair markup.
TEST(EscapeHtmlTest, TrustedHtmlPassesUnchanged) {
  ExpectTable({&Trusted<EscapeHtml>}, {
      {"<b>bold</b> &amp; <i title=\"x>y\">it</i>"sv, "<b>bold</b> &amp; <i title=\"x>y\">it</i>"sv},
      {"a<br/>b"sv, "a<br/>b"sv},
      {"<script>var s;</script>after"sv, "<script>var s;</script>after"sv},
      {"<title>t</title>rest"sv, "<title>t</title>rest"sv},
      {"1 < 2 & 3"sv, "1 < 2 & 3"sv},
      {"<!-- c -->text"sv, "<!-- c -->text"sv},
      {"\"q\" 'q'"sv, "\"q\" 'q'"sv},
  });
}

// A quoted > does not end a tag, so the whole i tag goes. A script element loses its content too,
// while a title keeps its text. A < that starts no tag is escaped, and & stays as it is, because
// &amp; would otherwise be escaped twice.
TEST(EscapeAttrTest, TrustedHtmlLosesItsTags) {
  ExpectTable({&Trusted<EscapeAttr>}, {
      {"<b>bold</b> &amp; <i title=\"x>y\">it</i>"sv, "bold &amp; it"sv},
      {"a<br/>b"sv, "ab"sv},
      {"a<p(>b<p!x=1>c"sv, "abc"sv},  // names a browser runs on are tags all the same
      {"<script>var s;</script>after"sv, "after"sv},
      {"<title>t</title>rest"sv, "trest"sv},
      {"1 < 2 & 3"sv, "1 &lt; 2 & 3"sv},
      {"<!-- c -->text"sv, "text"sv},
      {"\"q\" 'q'"sv, "&#34;q&#34; &#39;q&#39;"sv},
  });
}

// The same inputs as for EscapeAttr, with spaces written as &#32; on top, since a space would end
// an unquoted attribute value.
TEST(EscapeHtmlNospaceTest, TrustedHtmlLosesItsTags) {
  ExpectTable({&Trusted<EscapeHtmlNospace>}, {
      {"<b>bold</b> &amp; <i title=\"x>y\">it</i>"sv, "bold&#32;&amp;&#32;it"sv},
      {"a<br/>b"sv, "ab"sv},
      {"a<p(>b<p!x=1>c"sv, "abc"sv},  // names a browser runs on are tags all the same
      {"<script>var s;</script>after"sv, "after"sv},
      {"<title>t</title>rest"sv, "trest"sv},
      {"1 < 2 & 3"sv, "1&#32;&lt;&#32;2&#32;&&#32;3"sv},
      {"<!-- c -->text"sv, "text"sv},
      {"\"q\" 'q'"sv, "&#34;q&#34;&#32;&#39;q&#39;"sv},
  });
}

// Tags are not removed here, because RCDATA such as a title's content holds no elements and shows
// them literally. Ampersands stay, so &amp; still reads as one character.
TEST(EscapeRcdataTest, TrustedHtmlTagsShowAsText) {
  ExpectTable({&Trusted<EscapeRcdata>}, {
      {"<b>bold</b> &amp; <i title=\"x>y\">it</i>"sv, "&lt;b&gt;bold&lt;/b&gt; &amp; &lt;i title=&#34;x&gt;y&#34;&gt;it&lt;/i&gt;"sv},
      {"a<br/>b"sv, "a&lt;br/&gt;b"sv},
      {"<script>var s;</script>after"sv, "&lt;script&gt;var s;&lt;/script&gt;after"sv},
      {"<title>t</title>rest"sv, "&lt;title&gt;t&lt;/title&gt;rest"sv},
      {"1 < 2 & 3"sv, "1 &lt; 2 & 3"sv},
      {"<!-- c -->text"sv, "&lt;!-- c --&gt;text"sv},
      {"\"q\" 'q'"sv, "&#34;q&#34; &#39;q&#39;"sv},
  });
}







// FilterUrl comes first so that it sees the scheme before anything is encoded. A colon counts as
// ending a scheme unless a slash precedes it: /path:with/colon passes and ?a=b:c does not. The
// replacement starts with # and so is only a fragment, which the later stages leave unchanged. In
// javascript&#58; there is no colon yet, and escaping the ampersand keeps the browser from making
// one.
TEST(FilterUrlTest, UnsafeSchemesAreReplacedInHref) {
  ExpectTable({&FilterUrl, &NormalizeUrl, &Plain<EscapeAttr>}, {
      {"http://example.com/a b"sv, "http://example.com/a%20b"sv},
      {"HTTPS://x.org/?q=1&r=<2>"sv, "HTTPS://x.org/?q=1&amp;r=%3c2%3e"sv},
      {"mailto:a@b.c"sv, "mailto:a@b.c"sv},
      {"javascript:alert(1)"sv, "#ZgotmplZ"sv},
      {"JaVaScRiPt:alert(1)"sv, "#ZgotmplZ"sv},
      {" javascript:alert(1)"sv, "#ZgotmplZ"sv},
      {"javascript&#58;alert(1)"sv, "javascript&amp;#58;alert%281%29"sv},
      {"data:text/html,<script>"sv, "#ZgotmplZ"sv},
      {"vbscript:x"sv, "#ZgotmplZ"sv},
      {"/path:with/colon"sv, "/path:with/colon"sv},
      {"?a=b:c"sv, "#ZgotmplZ"sv},
      {"//host/x y"sv, "//host/x%20y"sv},
      {"%41%zz%4"sv, "%41%25zz%254"sv},
      {"caf\303\251"sv, "caf%c3%a9"sv},
      {"a'b(c)d"sv, "a%27b%28c%29d"sv},
      {"#frag ment"sv, "#frag%20ment"sv},
  });
}

// The inputs of the table above without FilterUrl, so the six rows that differ show what the
// filter adds. A percent sign stays only before two hex digits: in %41%zz%4 the first is kept and
// the other two become %25.
TEST(NormalizeUrlTest, PathKeepsReservedAndValidEscapes) {
  ExpectTable({&NormalizeUrl, &Plain<EscapeAttr>}, {
      {"http://example.com/a b"sv, "http://example.com/a%20b"sv},
      {"HTTPS://x.org/?q=1&r=<2>"sv, "HTTPS://x.org/?q=1&amp;r=%3c2%3e"sv},
      {"mailto:a@b.c"sv, "mailto:a@b.c"sv},
      {"javascript:alert(1)"sv, "javascript:alert%281%29"sv},
      {"JaVaScRiPt:alert(1)"sv, "JaVaScRiPt:alert%281%29"sv},
      {" javascript:alert(1)"sv, "%20javascript:alert%281%29"sv},
      {"javascript&#58;alert(1)"sv, "javascript&amp;#58;alert%281%29"sv},
      {"data:text/html,<script>"sv, "data:text/html,%3cscript%3e"sv},
      {"vbscript:x"sv, "vbscript:x"sv},
      {"/path:with/colon"sv, "/path:with/colon"sv},
      {"?a=b:c"sv, "?a=b:c"sv},
      {"//host/x y"sv, "//host/x%20y"sv},
      {"%41%zz%4"sv, "%41%25zz%254"sv},
      {"caf\303\251"sv, "caf%c3%a9"sv},
      {"a'b(c)d"sv, "a%27b%28c%29d"sv},
      {"#frag ment"sv, "#frag%20ment"sv},
  });
}

// The escapers copy runs of safe bytes at once: specials at the first, last
// and in-between offsets of longer runs, and multi-byte runes right after
// them, must still be found.
TEST(EscaperRunsTest, SpecialsAtEveryOffsetOfLongRuns) {
  // In the last row a two-byte rune fills bytes 7 and 8 and a NUL follows at offset 9, so the scan
  // has to resume correctly after a rune.
  ExpectTable({&Plain<EscapeHtml>}, {
      {"abcdefgh<"sv, "abcdefgh&lt;"sv},
      {"<abcdefgh"sv, "&lt;abcdefgh"sv},
      {"abc\"defg'hijklm&"sv, "abc&#34;defg&#39;hijklm&amp;"sv},
      {"abcdefghijklmnop"sv, "abcdefghijklmnop"sv},
      {"abcdefg\303\251\000"sv, "abcdefg\303\251\357\277\275"sv},
  });
  ExpectTable({&Plain<EscapeHtmlNospace>}, {
      {"abcdefgh\357\267\220"sv, "abcdefgh&#xfdd0;"sv},
      {"abcdefg\303\251hijk\377 "sv, "abcdefg\303\251hijk&#xfffd;&#32;"sv},
  });
  // The euro sign and U+2028 begin with the same byte, so the lead byte alone cannot decide. The
  // third row ends in the middle of a rune, and its two bytes are copied as they are.
  ExpectTable({&EscapeJsStr}, {
      {"abcdefgh\342\200\250"sv, "abcdefgh\\u2028"sv},
      {"abcdefg\342\202\254hijk\342\200\251x"sv, "abcdefg\342\202\254hijk\\u2029x"sv},
      {"abcdefg\342\200"sv, "abcdefg\342\200"sv},
      {"abcdefghijk/"sv, "abcdefghijk\\/"sv},
  });
  // The 1 after the parenthesis is a hex digit; without the space \28 1 would read as the single
  // escape \281.
  ExpectTable({&EscapeCss}, {
      {"abcdefgh(1)"sv, "abcdefgh\\28 1\\29 "sv},
      {"abcdefghijk\\"sv, "abcdefghijk\\\\"sv},
  });
  // In the second row the text ends one digit short of a valid escape, so the percent sign itself
  // is encoded.
  ExpectTable({&NormalizeUrl}, {
      {"/abcdefgh%41"sv, "/abcdefgh%41"sv},
      {"/abcdefgh%4"sv, "/abcdefgh%254"sv},
      {"/abcdefgh/ijk l"sv, "/abcdefgh/ijk%20l"sv},
  });
  // A slash is encoded here but kept by NormalizeUrl, because this text is one component of a URL
  // and not a whole one.
  ExpectTable({&EscapeUrl}, {
      {"abcdefgh/ijk"sv, "abcdefgh%2fijk"sv},
      {"abcdefgh-._~"sv, "abcdefgh-._~"sv},
  });
}

// Candidates are split at commas and judged one by one, so a bad one is replaced and its
// neighbours stay. The URL ends at the first space, and what follows may hold only letters, digits
// and spaces: a b.png 1x fails on its dot, (bad) on its parentheses.
TEST(FilterAndEscapeSrcsetTest, EachCandidateIsFiltered) {
  ExpectTable({&FilterAndEscapeSrcset, &Plain<EscapeAttr>}, {
      {"/a.png 1x, /b.png 2x"sv, "/a.png 1x, /b.png 2x"sv},
      {"javascript:alert(1) 1x"sv, "#ZgotmplZ"sv},
      {"a.png 1x,javascript:x 2x"sv, "a.png 1x,#ZgotmplZ"sv},
      {" a b c"sv, " a b c"sv},
      {"/x.png 100w, /y y.png"sv, "/x.png 100w,#ZgotmplZ"sv},
      {"a.png (bad)"sv, "#ZgotmplZ"sv},
      {"http://x/a b.png 1x"sv, "#ZgotmplZ"sv},
  });
}

// Escapes are decoded before the check, and the decoded text is what comes out: \72 is r, so \72
// ed gives red. An escaped quote is therefore found as well.
TEST(FilterCssValueTest, UnsafeValuesAreReplaced) {
  ExpectTable({&FilterCssValue}, {
      {"red"sv, "red"sv},
      {"#fff"sv, "#fff"sv},
      {"10px"sv, "10px"sv},
      {"expression(alert(1))"sv, "ZgotmplZ"sv},
      {"Expression(x)"sv, "ZgotmplZ"sv},
      {"\\65xpression(x)"sv, "ZgotmplZ"sv},
      {"-moz-binding:url(x)"sv, "ZgotmplZ"sv},
      {"a;b"sv, "ZgotmplZ"sv},
      {"a--b"sv, "ZgotmplZ"sv},
      {"url(x)"sv, "ZgotmplZ"sv},
      {"a/b"sv, "ZgotmplZ"sv},
      {"\\72 ed"sv, "red"sv},
      {"a\\\"b"sv, "ZgotmplZ"sv},
      {"x@y"sv, "ZgotmplZ"sv},
      {"caf\303\251"sv, "caf\303\251"sv},
  });
}

// The name is lowercased before it is judged, so ONCLICK fares like onclick. Names such as href,
// style and onclick are refused because their values need escaping of their own, which a name
// known only at run time cannot select. An empty name is refused too.
TEST(FilterHtmlNameTest, OnlyPlainAlphanumericNamesPass) {
  ExpectTable({&FilterHtmlName}, {
      {"title"sv, "title"sv},
      {"TITLE"sv, "title"sv},
      {"onclick"sv, "ZgotmplZ"sv},
      {"ONCLICK"sv, "ZgotmplZ"sv},
      {"href"sv, "ZgotmplZ"sv},
      {"style"sv, "ZgotmplZ"sv},
      {"src"sv, "ZgotmplZ"sv},
      {"srcset"sv, "ZgotmplZ"sv},
      {"data-x"sv, "ZgotmplZ"sv},
      {"xmlns"sv, "ZgotmplZ"sv},
      {"a1"sv, "a1"sv},
      {"a-b"sv, "ZgotmplZ"sv},
      {"checked"sv, "checked"sv},
      {"value"sv, "ZgotmplZ"sv},
      {"rel"sv, "ZgotmplZ"sv},
      {"dataurl"sv, "ZgotmplZ"sv},
      {""sv, "ZgotmplZ"sv},
      {"x y"sv, "ZgotmplZ"sv},
  });
}

// A record for the JSON test. Its fields are not in alphabetical order, which tells field order
// from the sorted order of map keys.
struct Point {
  int64_t X;
  std::string Label;
};

}  // namespace
}  // namespace tmpl::detail::escape

// A specialization must stand in a namespace that encloses the template, so the inner namespaces
// are closed before it and reopened after. It has to precede the first use of Point as a record.
template <>
struct tmpl::RecordTraits<tmpl::detail::escape::Point> {
  static constexpr std::string_view kName = "escape.Point";
  // The order of these calls is the order of the keys in the JSON: X, then Label.
  static void Describe(tmpl::RecordBuilder<tmpl::detail::escape::Point>& b) {
    b.Field("X", &tmpl::detail::escape::Point::X);
    b.Field("Label", &tmpl::detail::escape::Point::Label);
  }
};

namespace tmpl::detail::escape {
namespace {

// EscapeJsVal appends, so each call starts from an empty string.
std::string JsVal(const Value& v) {
  std::string out;
  EscapeJsVal(out, v);
  return out;
}

TEST(EscapeJsValTest, ScalarsArePaddedLiterals) {
  struct ValCase {
    Value v;
    std::string_view want;
  };
  // The spaces keep a literal from joining its neighbours: a minus sign before -7 would otherwise
  // form the operator --. Quoted results such as the month's name need none. Floats use exponent
  // form below 1e-6 and from 1e21 up. NaN and infinity have no JSON form and become null, with the
  // reason in a comment.
  const ValCase cases[] = {
      {Value::Nil(), " null "},
      {Value::Missing(), " null "},
      {Value::Bool(true), " true "},
      {Value::Int(42), " 42 "},
      {Value::Int(-7), " -7 "},
      {Value::Int(int64_t{1} << 62), " 4611686018427387904 "},
      {Value::Float(0.5), " 0.5 "},
      {Value::Float(-0.0), " -0 "},
      {Value::Float(1.5e-7), " 1.5e-7 "},
      {Value::Float(123456789012345678901234.0), " 1.2345678901234569e+23 "},
      {Value::Float(123456789.0), " 123456789 "},
      {Value::Float(std::numeric_limits<double>::quiet_NaN()),
       " /* json: unsupported value: NaN */null "},
      {Value::Float(std::numeric_limits<double>::infinity()),
       " /* json: unsupported value: +Inf */null "},
      {TypedInt(3, TypeTag::kMonth), "\"March\""},
  };
  for (const ValCase& c : cases) EXPECT_EQ(JsVal(c.v), c.want);
}

TEST(EscapeJsValTest, StringsCannotCloseTheScript) {
  EXPECT_EQ(JsVal(Value::String("</script><!-- \"a\" 'b' & \u2028 \\ \t\n\r")),
            R"("\u003c/script\u003e\u003c!-- \"a\" 'b' \u0026 \u2028 \\ \t\n\r")");
  EXPECT_EQ(JsVal(Value::String("bad\xff")), R"("bad\ufffd")");
  // An empty string must still give a pair of quotes; no output at all would leave a gap in the
  // script's expression.
  EXPECT_EQ(JsVal(Value::String("")), R"("")");
  // Trusted HTML is still only text to JavaScript.
  EXPECT_EQ(JsVal(Value::Html("<b>x</b>")), R"("\u003cb\u003ex\u003c/b\u003e")");
}

TEST(EscapeJsValTest, ListsMapsRecordsAndTimesAreJson) {
  // Inside a list the elements lose the padding they have on their own: nil is null here and not
  // null between spaces.
  std::vector<Value> items = {Value::Int(1), Value::String("a"), Value::Nil()};
  EXPECT_EQ(JsVal(Value::List(items)), R"([1,"a",null])");

  Map inner;
  inner.Set("<k>", Value::String("v"));
  Map outer;
  // Set z first, then a; the output has a first, so map keys are sorted. The inner map shows that
  // keys are escaped just as values are.
  outer.Set("z", Value::Int(1));
  outer.Set("a", Value::OfMap(inner));
  EXPECT_EQ(JsVal(Value::OfMap(outer)), R"({"a":{"\u003ck\u003e":"v"},"z":1})");

  Point p{3, "</script>"};
  EXPECT_EQ(JsVal(Value::Record(p)), R"({"X":3,"Label":"\u003c/script\u003e"})");

  // The 120000000 nanoseconds print as .12, without trailing zeros, and the offset of 3600 seconds
  // as +01:00. The zone's name does not appear. The UTC time further down has no fraction and ends
  // in Z.
  date::Time t = date::FromCivil(2024, 3, 5, 7, 8, 9, 120000000, 3600);
  t = date::InZone(t, 3600, "CET");
  EXPECT_EQ(JsVal(Value::Time(t)), R"("2024-03-05T07:08:09.12+01:00")");
  EXPECT_EQ(JsVal(Value::Time(date::UtcDate(2024, 3, 5))), R"("2024-03-05T00:00:00Z")");
}

TEST(EscapeJsValTest, BackspaceAndFormFeedUseShortEscapes) {
  // Current encoding/json writes \b and \f (Go 1.22 and later).
  EXPECT_EQ(JsVal(Value::String("a\bb\fc")), R"("a\bb\fc")");
}

// With title={{.}} class=b an empty value would leave title= class=b, and a browser would take
// class=b as the title. The filler keeps the attributes apart, whether or not the text is marked
// as HTML.
TEST(EscapeCve202329400, EmptyUnquotedAttributeValueIsReplaced) {
  std::string out;
  EscapeHtmlNospace(out, "", false);
  EXPECT_EQ(out, "ZgotmplZ");
  // The escapers append, so the first result must go before the second call.
  out.clear();
  EscapeHtmlNospace(out, "", true);
  EXPECT_EQ(out, "ZgotmplZ");
}

// A bracket in a style element could take part in a closing tag. The last two inputs spell it as a
// CSS escape: \3c decodes to < before the check.
TEST(EscapeCve202324539, AngleBracketsAreUnsafeCssValues) {
  for (std::string_view in : {"a<b"sv, "a>b"sv, "<"sv, "\\3c"sv, "\\3e x"sv}) {
    std::string out;
    FilterCssValue(out, in);
    EXPECT_EQ(out, "ZgotmplZ") << in;
  }
}

// In a template literal ${ opens an expression and a backtick ends the text, so $, braces and
// backtick are all escaped. Parentheses outside a substitution are plain text and stay.
TEST(EscapeJsTmplLitTest, SubstitutionsAndDelimitersAreEscaped) {
  std::string out;
  EscapeJsTmplLit(out, "${alert(1)}`\\</script>");
  EXPECT_EQ(out, R"(\u0024\u007balert(1)\u007d\u0060\\\u003c\/script\u003e)");
}

// Between the template's slashes an empty pattern would give //, which starts a comment; (?:) is a
// pattern that matches the empty string.
TEST(EscapeJsRegexpTest, EmptyRegexpIsNotAComment) {
  std::string out;
  EscapeJsRegexp(out, "");
  EXPECT_EQ(out, "(?:)");
}

// Schemes are checked against a list of accepted ones, so ftp fails, and java with a tab inside
// fails without the tab being removed first. Text with no colon, or with a slash before it, has no
// scheme to refuse.
TEST(IsSafeUrlTest, SchemesCaseInsensitive) {
  EXPECT_TRUE(IsSafeUrl("HtTpS://x"));
  EXPECT_TRUE(IsSafeUrl("MAILTO:x@y"));
  EXPECT_TRUE(IsSafeUrl("/a:b"));
  EXPECT_TRUE(IsSafeUrl("no-scheme"));
  EXPECT_FALSE(IsSafeUrl("JavaScript:x"));
  EXPECT_FALSE(IsSafeUrl("java\tscript:x"));
  EXPECT_FALSE(IsSafeUrl("ftp://x"));
}

}  // namespace
}  // namespace tmpl::detail::escape

namespace tmpl::detail::escape {
namespace {

// The scan over long text takes many bytes a step: on text of every length,
// with stops at every place, each escaper whose output is piecewise gives
// what escaping its pieces one at a time gives.
TEST(EscapeScanTest, LongTextEscapesAsItsPieces) {
  using Fn = void (*)(std::string&, std::string_view);
  // Only escapers that treat each piece without regard to its neighbours belong here. EscapeCss
  // does not: ( before s gives \28s, but alone it gives \28 and a space. NormalizeUrl would see
  // %41 as three pieces and encode the percent sign.
  const std::vector<std::pair<std::string_view, Fn>> escapers = {
      {"html", [](std::string& o, std::string_view s) { EscapeHtml(o, s, false); }},
      {"rcdata", [](std::string& o, std::string_view s) { EscapeRcdata(o, s, false); }},
      {"attr", [](std::string& o, std::string_view s) { EscapeAttr(o, s, false); }},
      {"nospace", [](std::string& o, std::string_view s) { EscapeHtmlNospace(o, s, false); }},
      {"jsstr", EscapeJsStr},
      {"jstmpl", EscapeJsTmplLit},
      {"jsregexp", EscapeJsRegexp},
      {"url", EscapeUrl},
  };
  // Whole runes, and bytes that are never part of one, so that no piece
  // splits what the escapers decode.
  std::vector<std::string> pieces;
  // These must come first and be complete: the index of each entry equals its character code, and
  // the letters below are picked as pieces['a' + n].
  for (int c = 0; c < 128; ++c) pieces.emplace_back(1, static_cast<char>(c));
  // No piece starts with a UTF-8 continuation byte, so the lone \xe2 stays invalid whatever is
  // drawn after it.
  for (const char* r : {"\u010d", "\u0160", "\u2028", "\u2029", "\u20ac", "\uFDD0", "\uFFFE",
                        "\U0001F600", "\xff", "\xfe", "\xe2"}) {
    pieces.emplace_back(r);
  }
  // The fixed seed gives the same texts on each run, so a failure can be repeated.
  std::mt19937 rng(22);
  for (int round = 0; round < 20000; ++round) {
    // Never zero: for an empty text EscapeHtmlNospace and EscapeJsRegexp give a filler, which no
    // sum of pieces would match.
    const size_t len = 1 + rng() % 80;
    // Mostly letters, so that whole blocks of text have no stop.
    const unsigned special_in = 1 + rng() % 40;
    // Pointers into pieces stay valid because that vector no longer grows.
    std::vector<const std::string*> parts;
    std::string text;
    for (size_t i = 0; i < len; ++i) {
      const std::string& p =
          rng() % special_in == 0 ? pieces[rng() % pieces.size()] : pieces['a' + rng() % 26];
      parts.push_back(&p);
      text += p;
    }
    for (const auto& [name, fn] : escapers) {
      std::string whole;
      fn(whole, text);
      std::string want;
      // All pieces go into one string, which works because each escaper appends to its output.
      for (const std::string* p : parts) fn(want, *p);
      // ASSERT ends the test at the first mismatch, since one faulty escaper could otherwise
      // report thousands of times over the 20000 rounds.
      ASSERT_EQ(whole, want) << name << " of " << ::testing::PrintToString(text);
    }
  }
}

}  // namespace
}  // namespace tmpl::detail::escape
