#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "http/message.h"

namespace {

using namespace std::string_literals;

constexpr const char* kHtml = "text/html; charset=utf-8";
// Also the expected answer when nothing matches and no binary byte is found, as for empty input or
// "<pre>".
constexpr const char* kText = "text/plain; charset=utf-8";
constexpr const char* kBinary = "application/octet-stream";

struct SniffCase {
  const char* name;
  // A std::string and not a C string, because many samples hold NUL bytes that belong to the
  // signature.
  std::string data;
  const char* type;
};

// Names the discovered tests after the case, not after the struct's bytes.
void PrintTo(const SniffCase& c, std::ostream* out) { *out << c.name; }

class SniffTest : public testing::TestWithParam<SniffCase> {};

TEST_P(SniffTest, DetectsType) {
  EXPECT_EQ(http::DetectContentType(GetParam().data), GetParam().type) << GetParam().name;
}

// Samples with NUL bytes need the s suffix: without it "\x00\x00\x01\x00\x01" would become an
// empty string. A literal is split where a hex escape meets a letter that is also a hex digit, as
// in "\x04" "AVI LIST", since \x04A would be read as one escape. In the minor-version row the size
// 0x10 is 16 bytes: size, "ftyp", "isom", then "mp4x" at offset 12, where no brand counts. The
// last three rows pin the 512-byte window: index 511 is looked at, index 512 is not.
INSTANTIATE_TEST_SUITE_P(
    Table, SniffTest,
    testing::Values(
        SniffCase{"empty", "", kText},
        SniffCase{"binary", "\x01\x02\x03", kBinary},
        SniffCase{"vertical tab is binary", "abc\x0B", kBinary},
        SniffCase{"escape and form feed are text", "a\x1B b\x0C", kText},
        SniffCase{"doctype", "<!DOCTYPE HTML><html></html>", kHtml},
        SniffCase{"doctype lower case after white space", " \t\r\n\x0C<!doctype html>", kHtml},
        SniffCase{"mixed case html", "<HtMl><bOdY>blah</bOdY></HtMl>", kHtml},
        SniffCase{"body with attribute", "\n<body onload=x>", kHtml},
        SniffCase{"comment", "<!-- page -->", kHtml},
        SniffCase{"paragraph", "<p>hi</p>", kHtml},
        SniffCase{"anchor", "<a href=x>", kHtml},
        SniffCase{"bold", "<b>x</b>", kHtml},
        SniffCase{"br", "<br>", kHtml},
        SniffCase{"h1", "<h1>T</h1>", kHtml},
        SniffCase{"title", "<title>T</title>", kHtml},
        SniffCase{"tag needs a terminating byte", "<html", kText},
        SniffCase{"tag needs space or >", "<htmlx>", kText},
        SniffCase{"pre is not p", "<pre>", kText},
        SniffCase{"self-closing br is not html", "<br/>", kText},
        SniffCase{"xml", "<?xml version=\"1.0\"?>", "text/xml; charset=utf-8"},
        SniffCase{"xml after white space", "  <?xml ", "text/xml; charset=utf-8"},
        SniffCase{"pdf", "%PDF-1.7", "application/pdf"},
        SniffCase{"pdf must come first", " %PDF-1.7", kText},
        SniffCase{"postscript", "%!PS-Adobe-3.0", "application/postscript"},
        SniffCase{"utf-16be bom", "\xFE\xFF\x00\x41"s, "text/plain; charset=utf-16be"},
        SniffCase{"utf-16le bom", "\xFF\xFE\x41\x00"s, "text/plain; charset=utf-16le"},
        SniffCase{"utf-8 bom", "\xEF\xBB\xBFhello", kText},
        SniffCase{"gif87", "GIF87a....", "image/gif"},
        SniffCase{"gif89", "GIF89a....", "image/gif"},
        SniffCase{"png", "\x89PNG\x0D\x0A\x1A\x0A....", "image/png"},
        SniffCase{"jpeg", "\xFF\xD8\xFF\xE0", "image/jpeg"},
        SniffCase{"bmp", "BM....", "image/bmp"},
        SniffCase{"webp", "RIFF\x10\x20\x30\x40WEBPVP8 "s, "image/webp"},
        SniffCase{"icon", "\x00\x00\x01\x00\x01"s, "image/x-icon"},
        SniffCase{"cursor", "\x00\x00\x02\x00\x01"s, "image/x-icon"},
        SniffCase{"wave", "RIFF\x01\x02\x03\x04WAVEfmt "s, "audio/wave"},
        SniffCase{"avi", "RIFF\x01\x02\x03\x04" "AVI LIST"s, "video/avi"},
        SniffCase{"aiff", "FORM\x01\x02\x03\x04" "AIFFCOMM"s, "audio/aiff"},
        SniffCase{"mp3", "ID3\x03\x00"s, "audio/mpeg"},
        SniffCase{"ogg", "OggS\x00\x02"s, "application/ogg"},
        SniffCase{"midi", "MThd\x00\x00\x00\x06\x00\x01"s, "audio/midi"},
        SniffCase{"au", ".snd\x00\x00\x00\x18"s, "audio/basic"},
        SniffCase{"mp4", "\x00\x00\x00\x18" "ftypmp42\x00\x00\x00\x00mp42isom"s, "video/mp4"},
        SniffCase{"mp4 brand only as minor version is not mp4",
                  "\x00\x00\x00\x10" "ftypisommp4x"s "\x00\x00\x00\x00"s, kBinary},
        SniffCase{"webm", "\x1A\x45\xDF\xA3\x01"s, "video/webm"},
        SniffCase{"eot", std::string(34, 'x') + "LP", "application/vnd.ms-fontobject"},
        SniffCase{"ttf", "\x00\x01\x00\x00\x00"s, "font/ttf"},
        SniffCase{"otf", "OTTO\x00"s, "font/otf"},
        SniffCase{"collection", "ttcf\x00"s, "font/collection"},
        SniffCase{"woff", "wOFF\x00"s, "font/woff"},
        SniffCase{"woff2", "wOF2\x00"s, "font/woff2"},
        SniffCase{"gzip", "\x1F\x8B\x08\x00"s, "application/x-gzip"},
        SniffCase{"zip", "PK\x03\x04\x14"s, "application/zip"},
        SniffCase{"rar 4", "Rar!\x1A\x07\x00"s, "application/x-rar-compressed"},
        SniffCase{"rar 5", "Rar!\x1A\x07\x01\x00"s, "application/x-rar-compressed"},
        SniffCase{"wasm", "\x00" "asm\x01\x00"s, "application/wasm"},
        SniffCase{"only the first 512 bytes count", std::string(512, 'a') + "\x01", kText},
        SniffCase{"binary byte inside the first 512", std::string(511, 'a') + "\x01", kBinary},
        SniffCase{"html after 512 white space bytes", std::string(512, ' ') + "<html>", kText}),
    [](const testing::TestParamInfo<SniffCase>& info) {
      // gtest accepts just letters, digits and underscores here and needs unique names, so "utf-8
      // bom" turns into utf_8_bom. Two labels that differ only in punctuation would collide.
      std::string name;
      for (const char* c = info.param.name; *c; ++c) name += std::isalnum(*c) ? *c : '_';
      return name;
    });

TEST(StatusTextTest, KnownAndUnknown) {
  EXPECT_EQ(http::StatusText(200), "OK");
  EXPECT_EQ(http::StatusText(301), "Moved Permanently");
  EXPECT_EQ(http::StatusText(404), "Not Found");
  EXPECT_EQ(http::StatusText(431), "Request Header Fields Too Large");
  EXPECT_EQ(http::StatusText(500), "Internal Server Error");
  // A code without a known text gives an empty string, not an error or a placeholder.
  EXPECT_EQ(http::StatusText(599), "");
}

TEST(HeadersTest, NamesCompareWithoutCase) {
  http::Headers h;
  h.Add("Set-Cookie", "a=1");
  h.Add("set-cookie", "b=2");
  // Add keeps both values, and Get returns the one added first.
  EXPECT_EQ(h.Get("SET-COOKIE"), "a=1");
  h.Set("SET-cookie", "c=3");
  // Set replaced both earlier fields, whatever their case, and not just the first. The check is
  // fatal because the lookups below rest on it.
  ASSERT_EQ(h.Fields().size(), 1u);
  EXPECT_EQ(h.Get("Set-Cookie"), "c=3");
  h.Del("set-COOKIE");
  EXPECT_FALSE(h.Has("Set-Cookie"));
  // Get answers a missing field with an empty string, so only Has tells it from a field with an
  // empty value.
  EXPECT_EQ(h.Get("Set-Cookie"), "");
}

}  // namespace
