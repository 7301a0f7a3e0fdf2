/*
 * Joins host and port, bracketing a host that holds a colon so the port separator stays
 * unambiguous.
 */
#include <string>
#include <string_view>

#include "text/text.h"

namespace text {

std::string JoinHostPort(std::string_view host, unsigned port) {
  std::string out;
  if (host.find(':') != std::string_view::npos) {
    out += '[';
    out += host;
    out += ']';
  } else {
    out += host;
  }
  out += ':';
  out += std::to_string(port);
  return out;
}

}  // namespace text
