// The response writer a handler gets: one request and its response. The body
// collects in a buffer; while it fits, the response goes out whole with a
// Content-Length once the handler returns. A body that outgrows the buffer
// streams, chunked (HTTP/1.1) or up to the close (HTTP/1.0): each full buffer
// is handed to the connection, which sends it while the handler goes on.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "errors/errors.h"
#include "http/http.h"

namespace http::detail {

class Connection;

// 128 KiB keeps the site's pages (20-100 KB) in one piece with a
// Content-Length, and is the unit in which a longer body is handed on.
inline constexpr std::size_t kResponseBufferSize = 128 * 1024;

class Exchange final : public ResponseWriter {
 public:
  Exchange(Connection& connection, const Request& request, bool keep_alive);

  Headers& Header() override { return header_; }
  void WriteHeader(int status) override;
  errors::Error Write(std::string_view bytes) override;
  boost::asio::awaitable<errors::Error> Flush() override;

  // Hands the rest of the response to the connection. False when the
  // connection must close after it (asked for, or the framing needs it).
  bool Finish();
  // Some of the response has gone to the connection already.
  bool WireStarted() const { return wire_started_; }

 private:
  enum class Framing { kLength, kChunked, kUntilClose, kNone };

  void Commit(int status);
  bool BodyAllowed() const;
  void HandOn();
  void TakeBody(std::string& out, std::string& body);
  std::string HeaderBlock(bool complete) const;

  Connection& connection_;
  const Request& request_;
  const bool head_;
  bool keep_alive_;

  Headers header_;       // the handler's, changeable until the commit
  Headers sent_header_;  // as they stood at the commit
  int status_ = 0;
  bool committed_ = false;
  bool wire_started_ = false;
  Framing framing_ = Framing::kLength;
  std::optional<std::uint64_t> declared_length_;
  std::uint64_t body_bytes_ = 0;
  std::string buffer_;
};

}  // namespace http::detail
