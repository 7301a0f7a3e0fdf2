// libFuzzer entry: arbitrary bytes as a request head, as a request-target
// and as a body to sniff. Nothing may crash, whatever the input.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string_view>

#include <boost/asio/buffer.hpp>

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
  (void)http::detail::ParseTarget(input, "GET");
  (void)http::DetectContentType(input);
  return 0;
}
