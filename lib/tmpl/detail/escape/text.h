// Byte and UTF-8 helpers shared by the tokenizer and the escapers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace tmpl::detail::escape {

enum class ContentType : unsigned char;

inline constexpr uint32_t kRuneError = 0xFFFD;

// The rune at the start of s and its width; {kRuneError, 1} for an invalid
// byte, {kRuneError, 0} for empty s (as Go's utf8.DecodeRuneInString).
std::pair<uint32_t, size_t> DecodeRune(std::string_view s);
// The rune at the end of s and its width, likewise.
std::pair<uint32_t, size_t> DecodeLastRune(std::string_view s);
void AppendRune(std::string& out, uint32_t r);

std::string AsciiLower(std::string_view s);
bool AsciiEqualFold(std::string_view a, std::string_view b);
// Trims Unicode white space as Go's strings.TrimSpace.
std::string_view TrimSpace(std::string_view s);

// CSS name characters: letters, digits, '-', '_' and all non-ASCII.
bool IsCSSNmchar(uint32_t r);
// Decodes CSS escapes (\\41 , \\") in s.
std::string DecodeCSS(std::string_view s);

// The content type of an attribute HTML defines, by lower-case name.
std::optional<ContentType> KnownAttrType(std::string_view name);

}  // namespace tmpl::detail::escape
