// Small pieces of the HTTP wire format that the server needs: the
// request-target split and decoded, and the Date header's time format.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "errors/errors.h"

namespace http::detail {

struct Target {
  std::string raw_path;   // still escaped
  std::string path;       // percent-decoded
  std::string raw_query;  // after '?'
};

// Splits an origin-form ("/a?b"), absolute-form ("http://h/a?b"), "*" or,
// for CONNECT, authority-form target. Fails on any other form and on a
// '%' not followed by two hexadecimal digits.
errors::Result<Target> ParseTarget(std::string_view target, std::string_view method);

// Percent-decodes `escaped`; fails on a malformed escape.
errors::Result<std::string> Unescape(std::string_view escaped);

// `when` as an IMF-fixdate: "Sun, 06 Nov 1994 08:49:37 GMT". The text is
// the calling thread's, valid until its next call.
std::string_view FormatHttpDate(std::chrono::system_clock::time_point when);

}  // namespace http::detail
