// Path helpers of the router beside the public CleanPath.
#pragma once

#include <string>
#include <string_view>

namespace mux::detail {

// `path` escaped for the path part of a URL the way Go's net/url writes it:
// letters, digits, "-_.~" and "$&+,/:;=@" stay, every other byte becomes %XX.
std::string EscapePath(std::string_view path);

}  // namespace mux::detail
