// The reader of the conformance cases' file: every escape gives its bytes
// back exactly, and a slip in the file is an error naming its line.
#include "conformance_cases.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace tmpl_test {
namespace {

using namespace std::string_literals;

TEST(ConformanceFile, ReadsEveryEscapeAndLineExactly) {
  // The backslashes are doubled so that the reader, not the C++ compiler, resolves the escapes;
  // the é stands raw, to show that bytes above ASCII need none.
  const std::string_view text =
      "# a comment\n"
      "\n"
      "case g/one\n"
      "file a\n"
      "|{{template \"b\" .}}\n"
      "|\n"
      "file b\\x20c\n"
      "|x\\\\y\\tz\\r\\x00\\xff\\u{2028}\\u{1f600}é|\n"
      "exec a\n"
      "v\n"
      "|\n"
      "want\n"
      "|ERR two\n"
      "|lines\n"
      "# between cases\n"
      "case g/two\n"
      "file x\n"
      "|\\x20\n"
      "exec x\n"
      "v\n"
      "|\n"
      "|\n"
      "want\n"
      "|\n";
  // No file is opened: "t.txt" is merely the name that errors would carry.
  const ConformanceCases got = ParseConformanceCases(text, "t.txt");
  ASSERT_EQ(got.error, "");
  // Has to stop the test on a mismatch, because the elements are indexed below.
  ASSERT_EQ(got.cases.size(), 2u);
  const ConformanceCase& one = got.cases[0];
  EXPECT_EQ(one.group, "g");
  EXPECT_EQ(one.name, "one");
  // Counted in the whole text from 1, so the comment and the blank line before the case count too.
  EXPECT_EQ(one.line, 3);
  ASSERT_EQ(one.files.size(), 2u);
  EXPECT_EQ(one.files[0].first, "a");
  // The second, bare "|" line is what supplies the trailing newline.
  EXPECT_EQ(one.files[0].second, "{{template \"b\" .}}\n");
  EXPECT_EQ(one.files[1].first, "b c");
  // The s suffix keeps the length; as a plain C string the expected text would end at its \0. Only
  // the first '|' of a line is a marker, so the last one belongs to the value.
  EXPECT_EQ(one.files[1].second, "x\\y\tz\r\0\xff\u2028\U0001F600é|"s);
  EXPECT_EQ(one.exec, "a");
  EXPECT_EQ(one.v, "");
  EXPECT_EQ(one.want, "ERR two\nlines");
  const ConformanceCase& two = got.cases[1];
  EXPECT_EQ(two.line, 16);
  EXPECT_EQ(two.files[0].second, " ");
  // Two bare "|" lines join to one newline, whereas the single one in the first case gave an empty
  // string.
  EXPECT_EQ(two.v, "\n");
  EXPECT_EQ(two.want, "");
}

TEST(ConformanceFile, NamesTheLineOfEachSlip) {
  const std::string_view head = "case g/n\nfile x\n|a\nexec x\nv\n|\n";
  struct Row {
    std::string text;
    std::string_view error;
  };
  const Row rows[] = {
      {"case gn\nfile x\n|a\nexec x\nv\n|\nwant\n|\n", "t.txt:1: a case is named GROUP/NAME"},
      {"case g/n\nexec x\nv\n|\nwant\n|\n", "t.txt:2: a case needs at least one file"},
      {"case g/n\nfile x\nexec x\n", "t.txt:3: a value is one or more lines that begin with '|'"},
      {std::string(head) + "want\n", "t.txt:8: a value is one or more lines that begin with '|'"},
      {std::string(head), "t.txt:7: the file ends where \"want\" was expected"},
      {std::string(head) + "wants\n|\n", "t.txt:7: expected \"want\""},
      {std::string(head) + "want\n|\nmore\n", "t.txt:9: after want: a blank line, a comment or the next case"},
      {std::string(head) + "want\n|a\\q\n", "t.txt:8: unknown escape \\q"},
      {std::string(head) + "want\n|a\\\n", "t.txt:8: a line ends in a lone backslash (write \\\\)"},
      {std::string(head) + "want\n|\\x4\n", "t.txt:8: \\x takes two hex digits"},
      {std::string(head) + "want\n|\\u{}\n", "t.txt:8: \\u is written \\u{HEX} with one to six hex digits"},
      {std::string(head) + "want\n|\\u{d800}\n",
       "t.txt:8: \\u{...} names no Unicode scalar value (write its bytes with \\x)"},
      {std::string(head) + "want\n|a\tb\n", "t.txt:8: a control character is written as an escape (\\t, \\r, \\xHH)"},
      {std::string(head) + "want\n|a\x01" "b\n", "t.txt:8: a control character is written as an escape (\\t, \\r, \\xHH)"},
  };
  for (const Row& r : rows) {
    const ConformanceCases got = ParseConformanceCases(r.text, "t.txt");
    EXPECT_EQ(got.error, r.error) << r.text;
    EXPECT_TRUE(got.cases.empty()) << r.text;
  }
}

}  // namespace
}  // namespace tmpl_test
