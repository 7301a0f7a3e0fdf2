// libFuzzer entry: the input is "template\npath". The template goes to a
// fresh router (most are refused, which is fine); the path is cleaned and
// served by it and by the site's route table. Invariant breaks abort.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "mux/mux.h"
#include "recorder.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

void Serve(const mux::Router& router, std::string_view path) {
  http::Request r = mux_test::MakeRequest("GET", std::string(path));
  mux_test::Recorder w;
  mux_test::Serve(router, w, r);
  const bool clean = mux::CleanPath(path) == path;
  Check(clean ? w.status == 200 || w.status == 404 : w.status == 301);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t newline = input.find('\n');
  const std::string_view pattern = input.substr(0, newline);
  const std::string_view path =
      newline == std::string_view::npos ? input : input.substr(newline + 1);

  const std::string clean = mux::CleanPath(path);
  Check(!clean.empty() && clean.front() == '/');
  Check(clean.find("//") == std::string::npos);
  Check(clean.find("/./") == std::string::npos && clean.find("/../") == std::string::npos);
  Check(mux::CleanPath(clean) == clean);

  const http::Handler ok = mux_test::Sync([](http::ResponseWriter& w, http::Request&) { w.WriteHeader(200); });
  static const mux::Router site = [&] {
    mux::Router router;
    for (const char* pattern : {"/dan/{date}", "/{id:[0-9]+}/{slug}", "/"}) {
      if (router.Handle(pattern, ok)) std::abort();
    }
    return router;
  }();
  Serve(site, path);

  mux::Router fuzzed;
  if (!fuzzed.Handle(pattern, ok)) Serve(fuzzed, path);
  return 0;
}
