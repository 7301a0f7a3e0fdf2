// Beast's HTTP/1 parser with the request's fields collected straight into a
// `Request` and any body counted and dropped. Beast's own message container
// is not used: it throws on a field value over 64 KiB, where this server's
// only bound is the total header size.
#pragma once

#include <cstddef>

#include <boost/beast/http/basic_parser.hpp>
#include <boost/beast/http/error.hpp>

#include "http/http.h"
#include "text/text.h"

namespace http::detail {

class RequestParser final : public boost::beast::http::basic_parser<true> {
 public:
  using string_view = boost::beast::string_view;
  using error_code = boost::beast::error_code;

  // The method, target, version and fields so far; the rest is the caller's.
  Request& request() { return request_; }
  std::size_t host_fields() const { return host_fields_; }
  bool has_transfer_encoding() const { return transfer_encodings_ > 0; }
  // One Transfer-Encoding field whose whole value is "chunked" (any case):
  // the only coding this server reads. A list such as "identity, chunked"
  // would be framed by its last coding here and by another reader otherwise.
  bool only_chunked() const { return transfer_encodings_ == 1 && chunked_alone_; }
  // Beast refused a second Transfer-Encoding field of a request without a
  // Content-Length: a coding list spread over fields, not two framings.
  bool refused_repeated_coding(error_code ec) const {
    return ec == boost::beast::http::error::bad_transfer_encoding && transfer_encodings_ > 0 && !content_length_field_;
  }

 private:
  static std::string Text(string_view s) { return std::string(s.data(), s.size()); }
  static std::string_view Trimmed(string_view s) {
    std::string_view v(s.data(), s.size());
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
    while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
    return v;
  }

  void on_request_impl(boost::beast::http::verb, string_view method, string_view target, int version,
                       error_code& ec) override {
    ec = {};
    request_.method = Text(method);
    request_.target = Text(target);
    request_.version = version;
  }
  void on_response_impl(int, string_view, int, error_code& ec) override { ec = {}; }
  void on_field_impl(boost::beast::http::field name, string_view name_string, string_view value,
                     error_code& ec) override {
    ec = {};
    if (name == boost::beast::http::field::host) ++host_fields_;
    if (name == boost::beast::http::field::content_length) content_length_field_ = true;
    if (name == boost::beast::http::field::transfer_encoding) {
      ++transfer_encodings_;
      chunked_alone_ = text::AsciiEqualFold(Trimmed(value), "chunked");
    }
    request_.headers.Add(std::string_view(name_string.data(), name_string.size()),
                         std::string_view(value.data(), value.size()));
  }
  void on_header_impl(error_code& ec) override { ec = {}; }
  void on_body_init_impl(const boost::optional<std::uint64_t>&, error_code& ec) override { ec = {}; }
  std::size_t on_body_impl(string_view body, error_code& ec) override {
    ec = {};
    return body.size();
  }
  void on_chunk_header_impl(std::uint64_t, string_view, error_code& ec) override { ec = {}; }
  std::size_t on_chunk_body_impl(std::uint64_t, string_view body, error_code& ec) override {
    ec = {};
    return body.size();
  }
  void on_finish_impl(error_code& ec) override { ec = {}; }

  Request request_;
  std::size_t host_fields_ = 0;
  std::size_t transfer_encodings_ = 0;
  bool chunked_alone_ = false;
  bool content_length_field_ = false;
};

}  // namespace http::detail
