// HTTP messages as plain values: header fields, the request a handler sees,
// status texts and content sniffing. No Asio here, so that code that only
// reads or builds messages (and its tests) compiles without it; the server
// is http.h.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace http {

// Response or request header fields; names compare case-insensitively.
class Headers final {
 public:
  // Replaces every field called `name` with one holding `value`.
  void Set(std::string_view name, std::string_view value);
  void Add(std::string_view name, std::string_view value);
  void Del(std::string_view name);
  // The first value of `name`, or "" when absent.
  std::string_view Get(std::string_view name) const;
  bool Has(std::string_view name) const;
  const std::vector<std::pair<std::string, std::string>>& Fields() const { return fields_; }

 private:
  std::vector<std::pair<std::string, std::string>> fields_;
};

// One request as the handler sees it.
struct Request {
  std::string method;       // "GET", "HEAD", ... as sent
  std::string target;       // the request-target as sent, e.g. "/a%20b?x=1"
  std::string raw_path;     // the path part of `target`, still escaped
  std::string path;         // `raw_path` percent-decoded
  std::string raw_query;    // after "?", without it; "" when absent
  int version = 11;         // 10 for HTTP/1.0, 11 for HTTP/1.1
  Headers headers;
  std::string remote_address;

  // Values that a router extracted from the path, by name.
  std::string_view PathValue(std::string_view name) const;
  void SetPathValue(std::string_view name, std::string value);

 private:
  std::vector<std::pair<std::string, std::string>> path_values_;
};

// The MIME type of `data` by the WHATWG MIME Sniffing algorithm, looking at
// no more than its first 512 bytes (e.g. "text/html; charset=utf-8").
std::string_view DetectContentType(std::string_view data);

// The reason phrase of a status code ("Not Found"), or "" when unknown.
std::string_view StatusText(int status);

}  // namespace http
