// The syntax, the groups and the failures of regular expressions, seen
// through Compile and FullMatch.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "regex/regex.h"

namespace {

using namespace std::string_literals;

// Whether `pattern` compiles and matches all of `input`.
bool Matches(const std::string& pattern, const std::string& input) {
  auto [program, err] = regex::Compile(pattern);
  // A non-fatal check, since gtest's fatal ones need a function returning void. After a failed
  // compile the match below still runs on the returned program.
  EXPECT_FALSE(err) << pattern << ": " << err.Text();
  return regex::FullMatch(program, input);
}

// matches is the expected answer for the whole input, not for a part of it.
struct MatchCase {
  std::string pattern;
  std::string input;
  bool matches;
};

// Each pattern must cover the input from end to end, which explains many of the false rows: a|b
// finds a letter in "ab" but leaves one over, and a{2,3} cannot use up "aaaa". The alternation
// rows also check that a first choice is given up when the rest fails: in (a|ab)(c|bcd) on "abcd",
// ab with c would leave the d, while a with bcd fits.
TEST(RegexTest, Syntax) {
  const std::vector<MatchCase> cases = {
      {"[0-9]+", "123", true},
      {"[0-9]+", "12a", false},
      {"[0-9]+", "", false},
      {"\\d{4}-\\d{2}-\\d{2}", "2024-01-01", true},
      {"\\d{4}-\\d{2}-\\d{2}", "2024-1-01", false},
      {"a|b", "b", true},
      {"a|b", "ab", false},
      {"x(?:ab)+", "xababab", true},
      {"x(?:ab)+", "xaba", false},
      {"(ab)?c", "c", true},
      {"(ab)?c", "abc", true},
      {"(?P<n>a)b", "ab", true},
      {"(?<n>a)b", "ab", true},
      {"a{2,3}", "aaa", true},
      {"a{2,3}", "aaaa", false},
      {"a{2,3}", "a", false},
      {"a{2,}", "aaaaa", true},
      {"a{2,}", "a", false},
      {"a{3}", "aaa", true},
      {"a{0}b", "b", true},
      {"a{,2}", "a{,2}", true},  // not a count: literal braces
      {"a*b*", "", true},
      {"a*?", "aa", true},
      {"[[:alpha:]]+", "abcXYZ", true},
      {"[[:alpha:]]+", "ab1", false},
      {"[[:^digit:]]", "x", true},
      {"[^a-c]", "d", true},
      {"[^a-c]", "b", false},
      {"[]a]+", "]a]", true},
      {"[a-]+", "-a", true},
      {"[\\d\\-.]+", "1-2.3", true},
      {"\\w+\\.html", "index_2.html", true},
      {"\\w+\\.html", "indexxhtml", false},
      {"\\W", "-", true},
      {"\\s", " ", true},
      {"\\S", " ", false},
      {"\\x41\\x{62}", "Ab", true},
      {"\\$\\^\\(", "$^(", true},
      {"foo\\b.*", "foo-bar", true},
      {"foo\\b.*", "foobar", false},
      {"foo\\B.*", "foobar", true},
      {"^a$", "a", true},
      {"\\Aa\\z", "a", true},
      {"a^", "a", false},
      {".", "\xc3\xa9", true},  // one code point, two bytes
      {"..", "\xc3\xa9", false},
      {".", "\n", false},
      {"[^/]", "\n", true},
      {"\xc3\xa9+", "\xc3\xa9\xc3\xa9", true},
      {"[\xc3\xa0-\xc3\xbf]", "\xc3\xa9", true},
      {".", "\xff", true},  // an undecodable byte counts as one U+FFFD
      {"\xef\xbf\xbd", "\xff", true},  // so does a literal U+FFFD
      {"[^/]+", "a\0b"s, true},
      {"(a|ab)(c|bcd)", "abcd", true},
      {"(a*)*b", "aaab", true},
      {"(|a)+", "aaa", true},
  };
  for (const auto& c : cases) {
    // PrintToString escapes control and non-ASCII bytes, so a failing row stays readable.
    EXPECT_EQ(Matches(c.pattern, c.input), c.matches)
        << "pattern " << testing::PrintToString(c.pattern) << " input "
        << testing::PrintToString(c.input);
  }
}

// A backslash before a non-ASCII character or a byte that is not UTF-8
// stands for exactly that text.
TEST(RegexTest, EscapedBytesMatchThemselves) {
  // Unescaped, a bad byte and U+FFFD are interchangeable, as the Syntax rows show. Escaped, they
  // are kept apart: an escaped \xff accepts that byte alone, neither \xfe nor the three bytes of
  // U+FFFD. Escaping the two bytes of a letter one by one gives two lone bytes, which do not match
  // the decoded letter.
  const std::vector<MatchCase> cases = {
      {"\\\xff", "\xff", true},
      {"\\\xff", "\xfe", false},
      {"\\\xff", "\xef\xbf\xbd", false},
      {"\\\xef\xbf\xbd", "\xef\xbf\xbd", true},  // U+FFFD itself, not any bad byte
      {"\\\xef\xbf\xbd", "\xff", false},
      {"\\\xc3\xa9", "\xc3\xa9", true},
      {"\\\xc3\\\xa9", "\xc3\xa9", false},  // two lone bytes are not the letter
      {"a\\\xc3", "a\xc3", true},  // cut short at the end
      {"x\\\xe2\\\x82y", "x\xe2\x82y", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Matches(c.pattern, c.input), c.matches)
        << "pattern " << testing::PrintToString(c.pattern) << " input "
        << testing::PrintToString(c.input);
  }
}

// groups lists the expected text of each capturing group in order. An empty list also lets the row
// pass when the input does not match.
struct GroupCase {
  std::string pattern;
  std::string input;
  std::vector<std::optional<std::string>> groups;  // nullopt: took no part
};

// Checks which of several possible matches is reported. Earlier alternatives win over longer ones:
// (ab|abc)(.*) on "abcd" gives "ab" and "cd". Greedy groups take as much as the rest allows, so
// (.*)/(.*) on "x/y/z" splits at the last slash, while the lazy (a+?) on "aaa" stops after one
// letter.
TEST(RegexTest, GroupsReportTheLeftmostFirstMatch) {
  const std::vector<GroupCase> cases = {
      {"(a+)(b*)", "aab", {"aa", "b"}},
      {"(a+?)(a*)", "aaa", {"a", "aa"}},
      {"(a*)(a*)", "aaa", {"aaa", ""}},
      {"(a|ab)(c|bcd)", "abcd", {"a", "bcd"}},
      {"(ab|abc)(.*)", "abcd", {"ab", "cd"}},
      {"(.*)/(.*)", "x/y/z", {"x/y", "z"}},
      {"(a)|(b)", "b", {std::nullopt, "b"}},
      {"(a)?b", "b", {std::nullopt}},
      {"()", "", {""}},
      {"((a)(b))", "ab", {"ab", "a", "b"}},  // numbered by opening parenthesis
      {"x(?:y)(z)", "xyz", {"z"}},
      {"(?P<year>[0-9]{4})-(?<month>[0-9]{2})", "2024-01", {"2024", "01"}},
      {"(?:(a)|b)+", "ab", {"a"}},  // a repeated group keeps its last match
      {"(?:(a)|(b))+", "ab", {"a", "b"}},
      {"(\xc3\xa9+)(x)", "\xc3\xa9\xc3\xa9x", {"\xc3\xa9\xc3\xa9", "x"}},  // byte offsets
      {"([0-9]+)/([^/]+)", "12/title", {"12", "title"}},  // the single-scan form
      {"([^/]+)", "", {}},  // no match: groups untouched
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern + " on " + c.input);
    auto [program, err] = regex::Compile(c.pattern);
    ASSERT_FALSE(err) << err.Text();
    std::vector<regex::Span> spans;
    const bool matched = regex::FullMatch(program, c.input, &spans);
    // Only a row without groups may fail to match. If such a row does match, it goes on and must
    // report no spans.
    if (c.groups.empty() && !matched) continue;
    ASSERT_TRUE(matched);
    // Checked before the loop, which indexes c.groups by the position in spans.
    ASSERT_EQ(spans.size(), c.groups.size());
    EXPECT_EQ(program.Groups(), static_cast<int>(c.groups.size()));
    for (std::size_t i = 0; i < spans.size(); ++i) {
      // A group that took no part has npos at both ends. That differs from a group that matched
      // the empty text, such as (), whose begin and end are equal real offsets.
      if (!c.groups[i]) {
        EXPECT_EQ(spans[i].begin, std::string::npos) << i;
        EXPECT_EQ(spans[i].end, std::string::npos) << i;
        continue;
      }
      // Fatal checks, because substr below throws when begin lies past the end of the input, and a
      // reversed span would wrap to a huge length.
      ASSERT_LE(spans[i].begin, spans[i].end) << i;
      ASSERT_LE(spans[i].end, c.input.size()) << i;
      EXPECT_EQ(c.input.substr(spans[i].begin, spans[i].end - spans[i].begin), *c.groups[i]) << i;
    }
  }
}

// Named groups count like plain ones. A parenthesis that is escaped, inside a class or opening (?:
// does not, so [(]\(\) has none.
TEST(RegexTest, CountsOnlyCapturingGroups) {
  const std::vector<std::pair<std::string, int>> cases = {
      {"a", 0},
      {"(?:a)", 0},
      {"[(]\\(\\)", 0},
      {"(a)(?:b)(?P<n>c)(?<m>d)", 3},
      {"((a)|(b))*", 3},
  };
  for (const auto& [pattern, groups] : cases) {
    auto [program, err] = regex::Compile(pattern);
    ASSERT_FALSE(err) << err.Text();
    EXPECT_EQ(program.Groups(), groups) << pattern;
  }
}

// A program that was never compiled is still valid to use: it refuses even the empty input, unlike
// the program of an empty pattern.
TEST(RegexTest, DefaultProgramMatchesNothing) {
  const regex::Program program;
  EXPECT_EQ(program.Groups(), 0);
  EXPECT_FALSE(regex::FullMatch(program, ""));
  EXPECT_FALSE(regex::FullMatch(program, "a"));
}

// Each row pairs a pattern with the reason expected at the end of the message. Several sit right
// at a limit: 1001 is one more than the largest repeat count, and \x{110000} is one past the last
// Unicode code point.
TEST(RegexTest, MalformedPatternsAreRefused) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"[0-9+", "missing closing ]"},
      {"(a", "missing closing )"},
      {"a)", "unexpected )"},
      {"*", "missing argument to repetition operator"},
      {"{2}", "missing argument to repetition operator"},
      {"a**", "invalid nested repetition operator"},
      {"a{2}*", "invalid nested repetition operator"},
      {"\\q", "invalid escape sequence"},
      {"\\", "trailing backslash at end of expression"},
      {"[b-a]", "invalid character class range"},
      {"[[:nope:]]", "invalid character class range"},
      {"a{1001}", "invalid repeat count"},
      {"a{3,2}", "invalid repeat count"},
      {"(?i)a", "unsupported group flags"},
      {"(?P<>a)", "invalid named capture"},
      {"(?P<a-b>a)", "invalid named capture"},
      {"\\x{110000}", "invalid escape sequence"},
      {"\\xZ1", "invalid escape sequence"},
      {"\xff", "invalid UTF-8"},
      {"[\\\xff]", "invalid UTF-8"},  // in a class the escape does not apply
      {std::string(1002, '(') + std::string(1002, ')'), "nesting too deep"},
  };
  for (const auto& [pattern, what] : cases) {
    auto [program, err] = regex::Compile(pattern);
    EXPECT_EQ(err.Text(), "invalid regular expression `" + pattern + "`: " + what);
    // The program returned beside an error must be usable too, and match nothing.
    EXPECT_FALSE(regex::FullMatch(program, "a"));
  }
  // Both counts are within the limit, but nested they ask for 1000 * 1000 = 1,000,000 copies. This
  // is refused for its size, with a message that does not quote the pattern.
  EXPECT_EQ(regex::Compile("(a{1000}){1000}").error.Text(), "regular expression too large");
}

// Long and hostile inputs: each must finish (linear matching, no recursion
// on the input) with the right answer.
TEST(RegexTest, LongInputs) {
  const std::string kilo100(100 * 1024, 'a');
  // Built from a count and a character, so the string really holds 102400 NUL bytes; a C string
  // literal would end at the first.
  const std::string nul100(100 * 1024, '\0');
  EXPECT_FALSE(Matches("/([0-9]+)/([^/]+)", "/" + kilo100));
  EXPECT_TRUE(Matches("/dan/([^/]+)", "/dan/" + kilo100));
  // There is no b to find, and (a*)* can split the letters in exponentially many ways. An engine
  // that tried them one by one would not finish.
  EXPECT_FALSE(Matches("/((a*)*b)", "/" + kilo100));
  // Ambiguous in the same way, but this one must match: every split into a and aa reaches the end.
  EXPECT_TRUE(Matches("/((a|aa)+)", "/" + kilo100));
  EXPECT_TRUE(Matches("/(.*)", "/" + nul100));
  // The class runs over all the NULs and fails only on the final slash, so the refusal comes at
  // the very end of the input.
  EXPECT_FALSE(Matches("/([^/]+)", "/" + nul100 + "/"));
  // The counts allow at most 5 * 100 = 500 letters, far fewer than the 102400 given.
  EXPECT_FALSE(Matches("/((?:[a-z]{1,5}){1,100})", "/" + kilo100));
}

}  // namespace
