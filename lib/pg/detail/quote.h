// Double-quoted text for error messages, as Go's %q writes it for ASCII.
#pragma once

#include <string>
#include <string_view>

namespace pg::detail {

// `text` in double quotes; `"` and `\` escaped with a backslash, control
// characters as \n, \t, \r or \xNN. Bytes from 0x80 are copied.
std::string Quote(std::string_view text);

}  // namespace pg::detail
