/*
 * Answers with a short plain-text error, setting the headers before WriteHeader commits them.
 */
#include <string>
#include <string_view>

#include "http/http.h"

namespace http {
namespace {

constexpr std::string_view kPlainText = "text/plain; charset=utf-8";

}  // namespace

void Error(ResponseWriter& w, std::string_view text, int status) {
  Headers& h = w.Header();
  // A length set for another body would not fit this one.
  h.Del("Content-Length");
  h.Set("Content-Type", kPlainText);
  h.Set("X-Content-Type-Options", "nosniff");
  w.WriteHeader(status);
  std::string body;
  body.reserve(text.size() + 1);
  body.append(text).push_back('\n');
  (void)w.Write(body);
}

}  // namespace http
