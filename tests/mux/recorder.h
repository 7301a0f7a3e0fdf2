// A ResponseWriter that keeps what a handler wrote, for inspection, and the
// means to run handlers and the router to completion outside a server.
#pragma once

#include <cctype>
#include <string>
#include <string_view>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "http/http.h"
#include "mux/mux.h"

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
  boost::asio::awaitable<errors::Error> Flush() override { co_return errors::Error(); }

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

// A handler from a plain function of the writer and the request.
template <class F>
http::Handler Sync(F f) {
  return [f = std::move(f)](http::ResponseWriter& w, http::Request& r) -> boost::asio::awaitable<void> {
    f(w, r);
    co_return;
  };
}

// Routes `r` through `router` on a loop of its own, to the end.
inline void Serve(const mux::Router& router, http::ResponseWriter& w, http::Request& r) {
  boost::asio::io_context loop;
  boost::asio::co_spawn(loop, router.ServeHTTP(w, r), boost::asio::detached);
  loop.run();
}

}  // namespace mux_test
