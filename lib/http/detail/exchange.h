// The response writer a handler gets: one request and its response on a
// worker thread. The body collects in a buffer; while it fits, the response
// goes out whole with a Content-Length once the handler returns. A body that
// outgrows the buffer streams, chunked (HTTP/1.1) or up to the close
// (HTTP/1.0), and each Write then waits for the socket.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "errors/errors.h"
#include "http/http.h"

namespace http::detail {

class Connection;

// 128 KiB keeps the site's pages (20-100 KB) in one piece with a
// Content-Length; it is held once per running handler, not per connection.
inline constexpr std::size_t kResponseBufferSize = 128 * 1024;

class Exchange final : public ResponseWriter, public std::enable_shared_from_this<Exchange> {
 public:
  Exchange(std::shared_ptr<Connection> connection, Request request, bool keep_alive,
           const std::atomic<bool>& stopping);

  // Runs `handler` and ends the response; on the worker thread.
  void Run(const Handler& handler);

  Headers& Header() override { return header_; }
  void WriteHeader(int status) override;
  errors::Error Write(std::string_view bytes) override;

 private:
  enum class Framing { kLength, kChunked, kUntilClose, kNone };

  void Commit(int status);
  bool BodyAllowed() const;
  errors::Error Flush();
  void Finish();
  std::string HeaderBlock(bool complete) const;
  errors::Error SendAndWait(std::string bytes);

  std::shared_ptr<Connection> connection_;
  Request request_;
  const bool head_;
  bool keep_alive_;
  const std::atomic<bool>& stopping_;

  Headers header_;       // the handler's, changeable until the commit
  Headers sent_header_;  // as they stood at the commit
  int status_ = 0;
  bool committed_ = false;
  bool wire_started_ = false;
  Framing framing_ = Framing::kLength;
  std::optional<std::uint64_t> declared_length_;
  std::uint64_t body_bytes_ = 0;
  std::string buffer_;
  errors::Error failed_;

  std::mutex mutex_;
  std::condition_variable written_;
  bool write_done_ = false;
  errors::Error write_error_;
};

}  // namespace http::detail
