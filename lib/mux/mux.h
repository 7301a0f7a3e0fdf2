// A request router: cleans the request path (301 to the clean form), then
// tries path templates such as "/dan/{date}" or "/{id:[0-9]+}/{slug}" in
// registration order, anchored at both ends, and hands the first match its
// variables by name (`Request::PathValue`). No match answers 404
// "404 page not found". Routes are compiled when added; matching a request
// compiles nothing and runs in time linear in the path's length.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "errors/errors.h"
#include "http/http.h"

namespace mux {

class Router {
 public:
  Router();
  ~Router();
  Router(Router&&) noexcept;
  Router& operator=(Router&&) noexcept;

  // Adds a route for every method. Fails on a malformed template or regex.
  errors::Error Handle(std::string_view pattern, http::Handler handler);
  // Routes one request; usable as an http::Handler. The cleaning redirect
  // and the 404 are answered without waiting for anything.
  boost::asio::awaitable<void> ServeHTTP(http::ResponseWriter& w, http::Request& r) const;

 private:
  struct Route;
  std::vector<std::unique_ptr<Route>> routes_;
};

// The shortest equivalent of `path`: a leading "/" added, runs of "/" joined,
// "." and ".." resolved, a trailing "/" kept.
std::string CleanPath(std::string_view path);

}  // namespace mux
