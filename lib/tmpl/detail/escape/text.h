// Byte and UTF-8 helpers shared by the tokenizer and the escapers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "text/text.h"

namespace tmpl::detail::escape {

enum class ContentType : unsigned char;

inline constexpr uint32_t kRuneError = text::kRuneError;

// As Go's unicode/utf8 and ASCII folding; see text/text.h.
using text::AppendRune;
using text::AsciiEqualFold;
using text::AsciiLower;
using text::DecodeLastRune;
using text::DecodeRune;
// Trims Unicode white space as Go's strings.TrimSpace.
std::string_view TrimSpace(std::string_view s);

// CSS name characters: letters, digits, '-', '_' and all non-ASCII.
bool IsCSSNmchar(uint32_t r);
// Decodes CSS escapes (\\41 , \\") in s.
std::string DecodeCSS(std::string_view s);

// The content type of an attribute HTML defines, by lower-case name.
std::optional<ContentType> KnownAttrType(std::string_view name);

}  // namespace tmpl::detail::escape
