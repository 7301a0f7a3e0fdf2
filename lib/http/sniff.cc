// Content-type detection by the WHATWG MIME Sniffing algorithm, with the
// signature table in the standard's order; the first match wins.
#include <array>
#include <cstdint>

#include "http/message.h"

namespace http {
namespace {

constexpr std::size_t kSniffLen = 512;
constexpr std::string_view kHtml = "text/html; charset=utf-8";
constexpr std::string_view kText = "text/plain; charset=utf-8";
constexpr std::string_view kBinary = "application/octet-stream";

bool IsWhiteSpace(unsigned char c) {
  return c == '\t' || c == '\n' || c == '\x0c' || c == '\r' || c == ' ';
}

bool IsTagTerminating(unsigned char c) { return c == ' ' || c == '>'; }

// Tab, line feed, form feed, carriage return and escape (0x1B) are not binary, nor is any byte
// from 0x20 up, so UTF-8 text passes.
bool IsBinary(unsigned char c) {
  return c <= 0x08 || c == 0x0B || (c >= 0x0E && c <= 0x1A) || (c >= 0x1C && c <= 0x1F);
}

// kMp4 and kText carry no pattern; Matches decides them by looking through the data.
enum class Kind { kExact, kMasked, kHtml, kMp4, kText };

struct Signature {
  Kind kind;
  std::string_view pattern;  // bytes to find (for kHtml: upper-case letters fold)
  std::string_view mask;     // kMasked only: same length as pattern
  bool skip_white_space;     // kMasked only
  std::string_view type;
};

using namespace std::string_view_literals;

constexpr Signature Html(std::string_view tag) { return {Kind::kHtml, tag, {}, true, kHtml}; }
constexpr Signature Exact(std::string_view sig, std::string_view type) {
  return {Kind::kExact, sig, {}, false, type};
}
constexpr Signature Masked(std::string_view pattern, std::string_view mask, std::string_view type,
                           bool skip_white_space = false) {
  return {Kind::kMasked, pattern, mask, skip_white_space, type};
}

// Patterns holding a zero byte need the sv suffix, because a view made from a plain literal ends
// at the first zero. The literals are split before "AIFF" and "AVI " so that the A is not read as
// another hex digit of the escape. The kText entry must stay last: it takes any data without
// binary bytes, so "%PDF-1.7" would be text if it came earlier.
constexpr std::array kSignatures = {
    Html("<!DOCTYPE HTML"), Html("<HTML"), Html("<HEAD"), Html("<SCRIPT"), Html("<IFRAME"),
    Html("<H1"), Html("<DIV"), Html("<FONT"), Html("<TABLE"), Html("<A"), Html("<STYLE"),
    Html("<TITLE"), Html("<B"), Html("<BODY"), Html("<BR"), Html("<P"), Html("<!--"),
    Masked("<?xml", "\xFF\xFF\xFF\xFF\xFF", "text/xml; charset=utf-8", true),
    Exact("%PDF-", "application/pdf"),
    Exact("%!PS-Adobe-", "application/postscript"),
    // Byte order marks.
    Masked("\xFE\xFF\x00\x00"sv, "\xFF\xFF\x00\x00"sv, "text/plain; charset=utf-16be"),
    Masked("\xFF\xFE\x00\x00"sv, "\xFF\xFF\x00\x00"sv, "text/plain; charset=utf-16le"),
    Masked("\xEF\xBB\xBF\x00"sv, "\xFF\xFF\xFF\x00"sv, kText),
    // Images.
    Exact("\x00\x00\x01\x00"sv, "image/x-icon"),
    Exact("\x00\x00\x02\x00"sv, "image/x-icon"),
    Exact("BM", "image/bmp"),
    Exact("GIF87a", "image/gif"),
    Exact("GIF89a", "image/gif"),
    Masked("RIFF\x00\x00\x00\x00WEBPVP"sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF\xFF\xFF"sv,
           "image/webp"),
    Exact("\x89PNG\x0D\x0A\x1A\x0A", "image/png"),
    Exact("\xFF\xD8\xFF", "image/jpeg"),
    // Audio and video.
    Masked(".snd", "\xFF\xFF\xFF\xFF", "audio/basic"),
    Masked("FORM\x00\x00\x00\x00" "AIFF"sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv,
           "audio/aiff"),
    Masked("ID3", "\xFF\xFF\xFF", "audio/mpeg"),
    Masked("OggS\x00"sv, "\xFF\xFF\xFF\xFF\xFF"sv, "application/ogg"),
    Masked("MThd\x00\x00\x00\x06"sv, "\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF"sv, "audio/midi"),
    Masked("RIFF\x00\x00\x00\x00" "AVI "sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv,
           "video/avi"),
    Masked("RIFF\x00\x00\x00\x00WAVE"sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv,
           "audio/wave"),
    Signature{Kind::kMp4, {}, {}, false, "video/mp4"},
    Exact("\x1A\x45\xDF\xA3", "video/webm"),
    // Fonts: an embedded OpenType font has "LP" after 34 bytes of anything.
    Masked("\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
           "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00LP"sv,
           "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
           "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\xFF\xFF"sv,
           "application/vnd.ms-fontobject"),
    Exact("\x00\x01\x00\x00"sv, "font/ttf"),
    Exact("OTTO", "font/otf"),
    Exact("ttcf", "font/collection"),
    Exact("wOFF", "font/woff"),
    Exact("wOF2", "font/woff2"),
    // Archives. RAR follows RAR Labs' own signatures, which the standard's list gets wrong.
    Exact("\x1F\x8B\x08", "application/x-gzip"),
    Exact("PK\x03\x04", "application/zip"),
    Exact("Rar!\x1A\x07\x00"sv, "application/x-rar-compressed"),
    Exact("Rar!\x1A\x07\x01\x00"sv, "application/x-rar-compressed"),
    Exact("\x00\x61\x73\x6D"sv, "application/wasm"),
    Signature{Kind::kText, {}, {}, false, kText},
};

// The data needs one byte more than the tag, a space or '>' to end it. For "<br>", the entry "<B"
// fails on the 'r' and "<BR" matches; a bare "<br" at the end of the data matches neither.
bool MatchHtml(std::string_view tag, std::string_view data) {
  if (data.size() < tag.size() + 1) return false;
  for (std::size_t i = 0; i < tag.size(); ++i) {
    auto want = static_cast<unsigned char>(tag[i]);
    auto got = static_cast<unsigned char>(data[i]);
    // Clearing bit 0x20 turns 'h' (0x68) into 'H' (0x48). Only letters of the tag fold, so '<' and
    // '!' must match as they are.
    if (want >= 'A' && want <= 'Z') got &= 0xDF;
    if (want != got) return false;
  }
  return IsTagTerminating(static_cast<unsigned char>(data[tag.size()]));
}

// A zero mask byte lets any byte pass, though one must be there, and needs a zero in the pattern
// at that place. With the mask FF FF FF 00, EF BB BF 68 becomes EF BB BF 00 and matches; EF BB BF
// alone is too short.
bool MatchMasked(const Signature& sig, std::string_view data) {
  if (data.size() < sig.pattern.size()) return false;
  for (std::size_t i = 0; i < sig.pattern.size(); ++i) {
    const auto got = static_cast<unsigned char>(data[i]) & static_cast<unsigned char>(sig.mask[i]);
    if (got != static_cast<unsigned char>(sig.pattern[i])) return false;
  }
  return true;
}

// The uint8_t casts prevent sign extension of bytes from 0x80 up where char is signed. `p` must
// hold at least four bytes.
uint32_t BigEndian32(std::string_view p) {
  return uint32_t(uint8_t(p[0])) << 24 | uint32_t(uint8_t(p[1])) << 16 |
         uint32_t(uint8_t(p[2])) << 8 | uint32_t(uint8_t(p[3]));
}

// An ISO base media file whose "ftyp" box names an "mp4" brand, skipping
// the minor version that follows the major brand.
bool MatchMp4(std::string_view data) {
  if (data.size() < 12) return false;
  const std::size_t box_size = BigEndian32(data);
  // The whole box must lie within the data, already cut to 512 bytes; this and the multiple of
  // four keep the reads below in range. A size of 0, 4 or 8 passes here but leaves the loop
  // nothing to read.
  if (data.size() < box_size || box_size % 4 != 0) return false;
  if (data.substr(4, 4) != "ftyp") return false;
  // With a box size of 24, the brands at 8, 16 and 20 are compared by three bytes, so "mp41" and
  // "mp42" both count.
  for (std::size_t at = 8; at < box_size; at += 4) {
    if (at == 12) continue;
    if (data.substr(at, 3) == "mp4") return true;
  }
  return false;
}

bool Matches(const Signature& sig, std::string_view data, std::string_view from_first_non_ws) {
  switch (sig.kind) {
    case Kind::kExact: return data.starts_with(sig.pattern);
    case Kind::kMasked: return MatchMasked(sig, sig.skip_white_space ? from_first_non_ws : data);
    case Kind::kHtml: return MatchHtml(sig.pattern, from_first_non_ws);
    case Kind::kMp4: return MatchMp4(data);
    case Kind::kText:
      // Empty data, or white space alone, has nothing to reject and counts as text.
      for (char c : from_first_non_ws) {
        if (IsBinary(static_cast<unsigned char>(c))) return false;
      }
      return true;
  }
  return false;
}

}  // namespace

// The result views a string literal, so it may outlive `data`.
std::string_view DetectContentType(std::string_view data) {
  data = data.substr(0, kSniffLen);
  std::size_t first_non_ws = 0;
  while (first_non_ws < data.size() && IsWhiteSpace(static_cast<unsigned char>(data[first_non_ws]))) {
    ++first_non_ws;
  }
  const std::string_view rest = data.substr(first_non_ws);
  for (const Signature& sig : kSignatures) {
    if (Matches(sig, data, rest)) return sig.type;
  }
  // Reached only when a binary byte follows the leading white space, since the kText entry takes
  // everything else.
  return kBinary;
}

}  // namespace http
