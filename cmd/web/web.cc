// The program entry: loads the templates, builds the routes and serves HTTP on
// the loopback interface until the listener fails.
#include <iostream>

#include "date/date.h"
#include "http/http.h"
#include "readiness.h"
#include "server/server.h"

namespace {

constexpr std::string_view kListenAddress = "127.0.0.1:8080";

}  // namespace

int main() {
  server::LoadTemplates(std::cout);
  const mux::Router router = server::CreateRoutes();

  http::ServerOptions options;  // 15 s read and write time-outs, 1 MiB of headers
  http::Server server(options,
                      [&router](http::ResponseWriter& w, http::Request& r) { router.ServeHTTP(w, r); });
  errors::Error err = server.Listen(kListenAddress);
  if (!err) {
    readiness::NotifyListening();
    err = server.Serve();
  }

  // Serving only ends through a failure: one line with the local time, exit 1.
  std::cerr << date::Format(date::Now(), "2006/01/02 15:04:05") << ' ' << err.Text() << std::endl;
  return 1;
}
