// libFuzzer entry: arbitrary bytes as a request head (framed and normalized
// as the server does it, and raw), as a request-target, as a Host value and
// as a body to sniff. Nothing may crash, whatever the input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>
#include <string_view>

#include <boost/asio/buffer.hpp>

#include "http/detail/head.h"
#include "http/detail/request_parser.h"
#include "http/detail/wire.h"
#include "http/http.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  http::detail::RequestParser parser;
  parser.header_limit(64 * 1024);
  parser.body_limit(std::numeric_limits<std::uint64_t>::max());
  boost::beast::error_code ec;
  std::size_t offset = 0;
  while (offset < input.size() && !parser.is_done()) {
    const std::size_t used = parser.put(boost::asio::buffer(input.data() + offset, input.size() - offset), ec);
    if (ec || used == 0) break;
    offset += used;
  }
  // Fed whole or byte by byte, the scanner finds the same end of the head.
  http::detail::HeadScanner whole;
  const std::size_t head = whole.Scan(input);
  http::detail::HeadScanner piecewise;
  std::size_t found = 0;
  for (std::size_t n = 1; n <= input.size() && found == 0; ++n) found = piecewise.Scan(input.substr(0, n));
  if (found != head || (head != 0 && piecewise.HostFolded() != whole.HostFolded())) std::abort();
  if (head != 0) {
    std::string copy(input.substr(0, head));
    std::string normalized;
    const std::string_view text = http::detail::NormalizeHead(copy.data(), copy.size(), whole.BareLineFeeds(), normalized);
    http::detail::RequestParser framed;
    framed.header_limit(std::numeric_limits<std::uint32_t>::max());
    framed.put(boost::asio::buffer(text.data(), text.size()), ec);
    (void)http::detail::NamesOtherMajorVersion(text);
  }
  (void)http::detail::ValidHost(input);
  (void)http::detail::ParseTarget(input, "GET");
  (void)http::DetectContentType(input);
  return 0;
}
