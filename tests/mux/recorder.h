// A ResponseWriter that keeps what a handler wrote, for inspection.
#pragma once

#include <cctype>
#include <string>
#include <string_view>
#include <utility>

#include "http/http.h"

namespace mux_test {

class Recorder final : public http::ResponseWriter {
 public:
  http::Headers& Header() override { return headers; }
  void WriteHeader(int code) override {
    if (status == 0) status = code;
  }
  errors::Error Write(std::string_view bytes) override {
    if (status == 0) status = 200;
    body += bytes;
    return {};
  }

  http::Headers headers;
  int status = 0;
  std::string body;
};

// A request as the server would hand it over, from the decoded path: the raw
// forms escape every byte but letters, digits and "/-._~".
inline http::Request MakeRequest(std::string method, std::string path, std::string raw_query = "") {
  constexpr std::string_view kHex = "0123456789ABCDEF";
  http::Request r;
  r.method = std::move(method);
  r.path = std::move(path);
  r.raw_query = std::move(raw_query);
  for (char ch : r.path) {
    const auto c = static_cast<unsigned char>(ch);
    if (std::isalnum(c) || std::string_view("/-._~").find(ch) != std::string_view::npos) {
      r.raw_path += ch;
    } else {
      r.raw_path += '%';
      r.raw_path += kHex[c >> 4];
      r.raw_path += kHex[c & 0x0F];
    }
  }
  r.target = r.raw_query.empty() ? r.raw_path : r.raw_path + "?" + r.raw_query;
  return r;
}

}  // namespace mux_test
