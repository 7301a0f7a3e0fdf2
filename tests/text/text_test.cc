/*
 * Checks the byte and UTF-8 helpers of the text library against tables whose rows sit on the edges
 * of each rule, and sweeps whole ranges where that is cheap. The ASCII tests run over all 256 byte
 * values and the round-trip test over the whole code point range. The quoting tests hold the
 * expected Go literal beside its input, mostly as raw strings so that backslashes read as they
 * come out. The tests share no state, only the two row types for decoding and quoting.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "text/text.h"

namespace {

using namespace std::string_literals;

TEST(AsciiTest, FoldsOnlyAsciiLetters) {
  // Every byte: only A-Z change, whatever the locale would say of the rest.
  for (int b = 0; b < 256; ++b) {
    // Where char is signed, values from 128 up become negative here, so a helper that indexes or
    // compares by plain char would show up. The failure message prints b, the number, not the raw
    // byte.
    const char c = static_cast<char>(b);
    // Upper and lower case lie 32 apart in ASCII: 'A' is 65 and 'a' is 97.
    const char want = b >= 'A' && b <= 'Z' ? static_cast<char>(b + 32) : c;
    EXPECT_EQ(text::AsciiLower(c), want) << b;
  }
  // C3 89 is É. A Unicode-aware fold would turn it into C3 A9, so unchanged bytes prove that the
  // fold stops at ASCII.
  EXPECT_EQ(text::AsciiLower("Content-TYPE \xC3\x89\xFF"), "content-type \xC3\x89\xFF");

  struct Case {
    std::string_view a, b;
    bool equal;
  };
  const std::vector<Case> cases = {
      {"", "", true},
      {"Host", "host", true},
      {"100-Continue", "100-continue", true},
      {"close", "closer", false},
      {"[", "{", false},  // 0x5B and 0x7B differ by 0x20 but are not letters
      {"\xC3\x89", "\xC3\xA9", false},  // É and é: not ASCII
  };
  // Both argument orders are tried, so that "close" and "closer" must differ whichever of them is
  // the shorter left side.
  for (const auto& c : cases) {
    EXPECT_EQ(text::AsciiEqualFold(c.a, c.b), c.equal) << c.a << " / " << c.b;
    EXPECT_EQ(text::AsciiEqualFold(c.b, c.a), c.equal) << c.b << " / " << c.a;
  }
  EXPECT_TRUE(text::AsciiHasPrefixFold("<!doctype html>", "<!DOCTYPE"));
  EXPECT_TRUE(text::AsciiHasPrefixFold("abc", ""));
  // The text is shorter than the prefix: the answer must be false although all the characters
  // present match.
  EXPECT_FALSE(text::AsciiHasPrefixFold("<!doc", "<!DOCTYPE"));
  EXPECT_FALSE(text::AsciiHasPrefixFold("<!DOCTYPX", "<!DOCTYPE"));
}

// The three ranges do not overlap, so at most one condition sets want: 'a' gives 10, 'F' gives 15,
// and a byte outside them keeps -1.
TEST(AsciiTest, HexDigitValues) {
  for (int b = 0; b < 256; ++b) {
    const char c = static_cast<char>(b);
    int want = -1;
    if (b >= '0' && b <= '9') want = b - '0';
    if (b >= 'a' && b <= 'f') want = b - 'a' + 10;
    if (b >= 'A' && b <= 'F') want = b - 'A' + 10;
    EXPECT_EQ(text::HexDigitValue(c), want) << b;
  }
  // The digit tables and HexDigitValue must be inverses: index 10 holds 'a' or 'A', and both map
  // back to 10.
  for (int v = 0; v < 16; ++v) {
    EXPECT_EQ(text::HexDigitValue(text::kLowerHexDigits[v]), v);
    EXPECT_EQ(text::HexDigitValue(text::kUpperHexDigits[v]), v);
  }
}

// One input and the rune expected from it. The width is the number of bytes consumed, and it is
// what tells the error cases apart: 0 for empty input, 1 for a malformed sequence, 3 for a U+FFFD
// that is really in the text.
struct DecodeCase {
  std::string input;
  char32_t code;
  std::size_t width;
};

// The valid rows are the first and last code points of each encoded length, such as 0x7FF in two
// bytes and 0x800 in three. A malformed sequence consumes a single byte however much of it looked
// right: E2 82 gives width 1, not 2, so a caller that advances by the width looks at the 82 again.
TEST(Utf8Test, DecodeRuneTakesOnlyWellFormedSequences) {
  const std::vector<DecodeCase> cases = {
      {"", text::kRuneError, 0},
      {"a", 'a', 1},
      {"\x7F", 0x7F, 1},
      {"\xC2\x80", 0x80, 2},
      {"\xDF\xBF", 0x7FF, 2},
      {"\xE0\xA0\x80", 0x800, 3},
      {"\xEF\xBF\xBD", 0xFFFD, 3},  // a real U+FFFD: width 3
      {"\xEF\xBF\xBF", 0xFFFF, 3},
      {"\xF0\x90\x80\x80", 0x10000, 4},
      {"\xF4\x8F\xBF\xBF", 0x10FFFF, 4},
      {"\xC3\xA9x", 0xE9, 2},  // only the first rune
      {"\x80", text::kRuneError, 1},  // stray continuation byte
      {"\xC0\x80", text::kRuneError, 1},  // overlong NUL
      {"\xC1\xBF", text::kRuneError, 1},
      {"\xE0\x9F\xBF", text::kRuneError, 1},  // overlong
      {"\xF0\x8F\xBF\xBF", text::kRuneError, 1},  // overlong
      {"\xED\xA0\x80", text::kRuneError, 1},  // surrogate
      {"\xED\x9F\xBF", 0xD7FF, 3},
      {"\xF4\x90\x80\x80", text::kRuneError, 1},  // past U+10FFFF
      {"\xF5\x80\x80\x80", text::kRuneError, 1},
      {"\xFF", text::kRuneError, 1},
      {"\xC3", text::kRuneError, 1},  // cut short
      {"\xE2\x82", text::kRuneError, 1},
      {"\xF0\x9F\x98", text::kRuneError, 1},
      {"\xE2\x28\xA1", text::kRuneError, 1},  // second byte not a continuation
  };
  for (const auto& c : cases) {
    const text::Rune r = text::DecodeRune(c.input);
    // PrintToString escapes unprintable bytes, so a failing row can be told from the log.
    EXPECT_EQ(r.code, c.code) << testing::PrintToString(c.input);
    EXPECT_EQ(r.width, c.width) << testing::PrintToString(c.input);
  }
}

// Decoding backwards must agree with decoding forwards. In C3 A9 A9 the first two bytes form a
// complete é that ends before the last byte, so the final A9 stands alone and is an error of width
// 1.
TEST(Utf8Test, DecodeLastRune) {
  const std::vector<DecodeCase> cases = {
      {"", text::kRuneError, 0},
      {"ab", 'b', 1},
      {"a\xC3\xA9", 0xE9, 2},
      {"\xF0\x9F\x98\x80", 0x1F600, 4},
      {"x\xF0\x9F\x98\x80", 0x1F600, 4},
      {"a\x80", text::kRuneError, 1},
      {"\xC3\xA9\xA9", text::kRuneError, 1},  // one continuation too many
      {"\xF0\x9F\x98", text::kRuneError, 1},  // cut short
      {"\x80\x80\x80\x80\x80", text::kRuneError, 1},
      {"a\xFF", text::kRuneError, 1},
  };
  for (const auto& c : cases) {
    const text::Rune r = text::DecodeLastRune(c.input);
    EXPECT_EQ(r.code, c.code) << testing::PrintToString(c.input);
    EXPECT_EQ(r.width, c.width) << testing::PrintToString(c.input);
  }
}

// Every code point survives AppendRune then DecodeRune; surrogates and
// values past the last code point are written as U+FFFD.
TEST(Utf8Test, AppendRuneRoundTrips) {
  // The bound goes two values past the last code point to reach the replacement branch there. The
  // checks are ASSERTs, so the first mismatch ends the test instead of logging up to a million
  // lines.
  for (char32_t r = 0; r <= text::kMaxRune + 2; ++r) {
    // The leading x shows that AppendRune keeps what the string held, and gives DecodeLastRune a
    // neighbour that it must not take in.
    std::string out = "x";
    text::AppendRune(out, r);
    const bool valid = r <= text::kMaxRune && (r < 0xD800 || r > 0xDFFF);
    // An invalid value is written as U+FFFD, which needs 3 bytes; otherwise the width grows at
    // 0x80, 0x800 and 0x10000.
    const std::size_t width = !valid ? 3 : r < 0x80 ? 1 : r < 0x800 ? 2 : r < 0x10000 ? 3 : 4;
    ASSERT_EQ(out.size(), 1 + width) << static_cast<uint32_t>(r);
    const text::Rune back = text::DecodeRune(std::string_view(out).substr(1));
    ASSERT_EQ(back.code, valid ? r : text::kRuneError) << static_cast<uint32_t>(r);
    ASSERT_EQ(back.width, width) << static_cast<uint32_t>(r);
    ASSERT_EQ(text::DecodeLastRune(out).code, back.code) << static_cast<uint32_t>(r);
  }
}

// Of the spaces only the ASCII one counts as printable: U+00A0, U+2028 and U+3000 do not.
// Unassigned (U+0378), private use (U+E000) and format characters (U+00AD, U+FEFF) are not
// printable either, while U+FFFD is.
TEST(Utf8Test, IsPrintFollowsGo) {
  struct Case {
    char32_t r;
    bool printable;
  };
  const std::vector<Case> cases = {
      {' ', true},      {'~', true},      {0x1F, false},    {0x7F, false},
      {0x85, false},    {0xA0, false},    {0xAD, false},    {0xE9, true},
      {0x378, false},   {0x2028, false},  {0x3000, false},  {0xE000, false},
      {0xFEFF, false},  {0xFFFD, true},   {0x1F600, true},  {0x10FFFF, false},
  };
  for (const auto& c : cases) {
    // The cast is needed because C++20 deletes stream output of char32_t to a narrow stream.
    EXPECT_EQ(text::IsPrint(c.r), c.printable) << std::hex << static_cast<uint32_t>(c.r);
  }
}

// The quoted form keeps printable non-ASCII runes as they are; quoted_ascii writes them as escapes
// too.
struct QuoteCase {
  std::string input;
  std::string quoted;
  std::string quoted_ascii;
};

TEST(QuoteTest, QuoteWritesGoStringLiterals) {
  const std::vector<QuoteCase> cases = {
      {"", R"("")", R"("")"},
      {"abc", R"("abc")", R"("abc")"},
      {R"(a"b\c'd)", R"("a\"b\\c'd")", R"("a\"b\\c'd")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")", R"("\a\b\f\n\r\t\v")"},
      {"\x01\x1F\x7F"s, R"("\x01\x1f\x7f")", R"("\x01\x1f\x7f")"},
      {"\0"s, R"("\x00")", R"("\x00")"},
      {"\xC3\xA9t\xC3\xA9", "\"\xC3\xA9t\xC3\xA9\"", R"("\u00e9t\u00e9")"},
      {"\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\"", R"("\U0001f600")"},
      {"\xC2\xA0", R"("\u00a0")", R"("\u00a0")"},  // no-break space is not printable
      {"\xEF\xBB\xBF", R"("\ufeff")", R"("\ufeff")"},
      {"\xF4\x8F\xBF\xBF", R"("\U0010ffff")", R"("\U0010ffff")"},
      {"\xEF\xBF\xBD", "\"\xEF\xBF\xBD\"", R"("\ufffd")"},  // a real U+FFFD
      {"a\xFF\xC3", R"("a\xff\xc3")", R"("a\xff\xc3")"},  // bytes that are not UTF-8
      {"\xED\xA0\x80", R"("\xed\xa0\x80")", R"("\xed\xa0\x80")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text::Quote(c.input), c.quoted) << testing::PrintToString(c.input);
    // Appending keeps what is already there.
    std::string appended(1, '<');
    text::AppendQuote(appended, c.input);
    EXPECT_EQ(appended.substr(0, 1), "<");
    EXPECT_EQ(appended.substr(1), c.quoted);
    std::string ascii(1, '<');
    text::AppendQuoteToAscii(ascii, c.input);
    EXPECT_EQ(ascii.substr(0, 1), "<");
    EXPECT_EQ(ascii.substr(1), c.quoted_ascii) << testing::PrintToString(c.input);
  }
}

// Inside single quotes the apostrophe is escaped and the double quote is not, the reverse of
// Quote. A rune has no raw bytes to show, so an invalid value such as 0xD800 is quoted as U+FFFD
// and not as \x escapes.
TEST(QuoteTest, QuoteRuneWritesGoRuneLiterals) {
  struct Case {
    char32_t r;
    std::string quoted;
    std::string quoted_ascii;
  };
  const std::vector<Case> cases = {
      {'a', "'a'", "'a'"},
      {'\'', R"('\'')", R"('\'')"},
      {'"', R"('"')", R"('"')"},
      {'\\', R"('\\')", R"('\\')"},
      {'\n', R"('\n')", R"('\n')"},
      {0, R"('\x00')", R"('\x00')"},
      {0xE9, "'\xC3\xA9'", R"('\u00e9')"},
      {0x1F600, "'\xF0\x9F\x98\x80'", R"('\U0001f600')"},
      {0xFFFD, "'\xEF\xBF\xBD'", R"('\ufffd')"},
      {0xD800, "'\xEF\xBF\xBD'", R"('\ufffd')"},  // not a code point: U+FFFD
      {0x110000, "'\xEF\xBF\xBD'", R"('\ufffd')"},
  };
  for (const auto& c : cases) {
    std::string out;
    text::AppendQuoteRune(out, c.r);
    EXPECT_EQ(out, c.quoted) << std::hex << static_cast<uint32_t>(c.r);
    // The quoting functions append, so without this the second check would see both literals.
    out.clear();
    text::AppendQuoteRuneToAscii(out, c.r);
    EXPECT_EQ(out, c.quoted_ascii) << std::hex << static_cast<uint32_t>(c.r);
  }
}

// This quoting works byte by byte and knows no short escapes: a newline becomes \x0a, and é
// becomes \xc3\xa9 although it is valid UTF-8. Only the double quote and the backslash get a plain
// backslash.
TEST(QuoteTest, QuoteBytesEscapesEveryByteOutsideAscii) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", R"("")"},
      {"2024-01-01", R"("2024-01-01")"},
      {R"(a"b\c)", R"("a\"b\\c")"},
      {"\n\t", R"("\x0a\x09")"},
      {"\x7F~ ", "\"\x7F~ \""},  // DEL is copied, as the time package does
      {"\xC3\xA9\xFF", R"("\xc3\xa9\xff")"},
      {"\0"s, R"("\x00")"},
  };
  for (const auto& [input, quoted] : cases) {
    EXPECT_EQ(text::QuoteBytes(input), quoted) << testing::PrintToString(input);
  }
}

// Hosts that contain a colon are bracketed, since ::1 with port 80 would otherwise read as ::1:80
// with no way to find the port. An empty host and port 0 are still written out, as :0.
TEST(HostPortTest, BracketsIPv6Hosts) {
  struct Case {
    std::string_view host;
    unsigned port;
    std::string_view joined;
  };
  const std::vector<Case> cases = {
      {"127.0.0.1", 8080, "127.0.0.1:8080"},
      {"localhost", 65535, "localhost:65535"},
      {"::1", 80, "[::1]:80"},
      {"fe80::1%lo", 1, "[fe80::1%lo]:1"},
      {"", 0, ":0"},
  };
  for (const auto& c : cases) EXPECT_EQ(text::JoinHostPort(c.host, c.port), c.joined);
}

}  // namespace
