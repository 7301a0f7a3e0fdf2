#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mux/detail/path.h"
#include "mux/mux.h"
#include "regex/regex.h"
#include "text/text.h"

namespace mux {
namespace {

// A variable written without its own pattern takes one non-empty segment.
constexpr std::string_view kDefaultVariablePattern = "[^/]+";
constexpr std::string_view kNotFoundText = "404 page not found";
constexpr int kStatusMovedPermanently = 301;
constexpr int kStatusNotFound = 404;

errors::Error RouteError(std::string_view what, std::string_view pattern) {
  return errors::Error::New("mux: " + std::string(what) + " in \"" + std::string(pattern) + "\"");
}

// The [begin, end) offsets of each top-level {...} of a template; braces may
// nest inside a variable's pattern, as in {year:[0-9]{4}}.
errors::Result<std::vector<std::pair<std::size_t, std::size_t>>> BraceSpans(
    std::string_view pattern) {
  std::vector<std::pair<std::size_t, std::size_t>> spans;
  int level = 0;
  std::size_t start = 0;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '{') {
      if (level++ == 0) start = i;
    } else if (pattern[i] == '}') {
      if (--level == 0) {
        spans.emplace_back(start, i + 1);
      } else if (level < 0) {
        return {{}, RouteError("unbalanced braces", pattern)};
      }
    }
  }
  if (level != 0) return {{}, RouteError("unbalanced braces", pattern)};
  return {std::move(spans), {}};
}

// Template text outside the braces as a pattern that matches it byte for
// byte: a backslash before every character but ASCII letters and digits.
void AppendLiteral(std::string& pattern, std::string_view literal) {
  for (std::size_t pos = 0; pos < literal.size();) {
    const std::size_t width = text::DecodeRune(literal.substr(pos)).width;
    const char c = literal[pos];
    if (!(c >= 'a' && c <= 'z') && !(c >= 'A' && c <= 'Z') && !(c >= '0' && c <= '9')) {
      pattern += '\\';
    }
    pattern.append(literal.substr(pos, width));
    pos += width;
  }
}

// A regular expression's error as the router's.
errors::Error WithPrefix(const errors::Error& err) {
  return errors::Error::New("mux: " + err.Text());
}

// The scheme and authority of an absolute-form target ("http://host/a//b"),
// scheme in lower case as URLs write it; "" for the usual "/a//b".
std::string OriginOf(std::string_view target) {
  if (target.starts_with('/')) return {};
  const std::size_t scheme_end = target.find("://");
  if (scheme_end == std::string_view::npos) return {};
  std::size_t path_start = target.find_first_of("/?", scheme_end + 3);
  if (path_start == std::string_view::npos) path_start = target.size();
  std::string origin(target.substr(0, path_start));
  for (std::size_t i = 0; i < scheme_end; ++i) origin[i] = text::AsciiLower(origin[i]);
  return origin;
}

}  // namespace

struct Router::Route {
  http::Handler handler;
  std::string pattern;
  std::string prefix;  // the literal text before the first variable
  std::vector<std::string> names;
  std::vector<std::size_t> groups;  // the capturing group of each variable
  regex::Program program;

  // Whether `path` matches as a whole; `spans` receives the groups' offsets.
  bool Match(std::string_view path, std::vector<regex::Span>& spans) const {
    if (names.empty()) return path == pattern;
    if (!path.starts_with(prefix)) return false;
    return regex::FullMatch(program, path, &spans);
  }
};

Router::Router() = default;
Router::~Router() = default;
Router::Router(Router&&) noexcept = default;
Router& Router::operator=(Router&&) noexcept = default;

errors::Error Router::Handle(std::string_view pattern, http::Handler handler) {
  if (!handler) return RouteError("missing handler", pattern);
  if (pattern.empty() || pattern.front() != '/') {
    return RouteError("path must start with a slash", pattern);
  }
  auto [spans, spans_error] = BraceSpans(pattern);
  if (spans_error) return spans_error;

  auto route = std::make_unique<Route>();
  route->handler = std::move(handler);
  route->pattern = std::string(pattern);
  route->prefix = std::string(pattern.substr(0, spans.empty() ? pattern.size() : spans[0].first));

  // One expression for the whole path: the literal text quoted, each
  // variable's pattern in a capturing group of its own.
  std::string expression;
  std::size_t next_group = 0;
  std::size_t literal_start = 0;
  for (auto [begin, end] : spans) {
    AppendLiteral(expression, pattern.substr(literal_start, begin - literal_start));
    literal_start = end;

    const std::string_view inside = pattern.substr(begin + 1, end - begin - 2);
    const std::size_t colon = inside.find(':');
    const std::string_view name = inside.substr(0, colon);
    const std::string_view var_pattern =
        colon == std::string_view::npos ? kDefaultVariablePattern : inside.substr(colon + 1);
    if (name.empty() || var_pattern.empty()) return RouteError("missing name or pattern", pattern);
    for (const auto& existing : route->names) {
      if (existing == name) {
        return RouteError("duplicated route variable \"" + std::string(name) + "\"", pattern);
      }
    }
    // Compiled alone first: its errors name it, and its own groups, which
    // come before the next variable's, are counted.
    auto [alone, regex_error] = regex::Compile(var_pattern);
    if (regex_error) return WithPrefix(regex_error);
    route->groups.push_back(next_group);
    next_group += 1 + static_cast<std::size_t>(alone.Groups());
    expression += '(';
    expression += var_pattern;
    expression += ')';
    route->names.emplace_back(name);
  }
  AppendLiteral(expression, pattern.substr(literal_start));

  auto [program, compile_error] = regex::Compile(expression);
  if (compile_error) return WithPrefix(compile_error);
  route->program = std::move(program);
  routes_.push_back(std::move(route));
  return {};
}

boost::asio::awaitable<void> Router::ServeHTTP(http::ResponseWriter& w, http::Request& r) const {
  std::string cleaned = CleanPath(r.path);
  if (cleaned != r.path) {
    std::string location = OriginOf(r.target) + detail::EscapePath(cleaned);
    // A bare "?" in the request is kept as well, as Go's URL writer does.
    if (!r.raw_query.empty() || r.target.find('?') != std::string::npos) {
      location += '?';
      location += r.raw_query;
    }
    w.Header().Set("Location", location);
    w.WriteHeader(kStatusMovedPermanently);
    co_return;
  }

  std::vector<regex::Span> spans;
  for (const auto& route : routes_) {
    if (!route->Match(r.path, spans)) continue;
    for (std::size_t i = 0; i < route->names.size(); ++i) {
      const std::size_t begin = spans[route->groups[i]].begin;
      const std::size_t end = spans[route->groups[i]].end;
      r.SetPathValue(route->names[i], begin <= end && end <= r.path.size()
                                          ? r.path.substr(begin, end - begin)
                                          : std::string());
    }
    co_await route->handler(w, r);
    co_return;
  }
  http::Error(w, kNotFoundText, kStatusNotFound);
}

}  // namespace mux
