// A small blocking HTTP/1.x client over a raw TCP socket, for tests that
// talk to a real server on 127.0.0.1: it sends exactly the bytes given and
// reads responses framed by Content-Length, chunked coding or the close.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "errors/errors.h"

namespace testsupport {

struct Response {
  std::string version;  // "HTTP/1.1"
  int status = 0;
  std::string reason;
  std::vector<std::pair<std::string, std::string>> headers;  // as received
  std::string body;                                          // de-chunked
  bool chunked = false;         // the body came in chunked coding
  bool close_delimited = false; // the body ran up to the server's close

  // The first value of `name` (case-insensitive), or "" when absent.
  std::string_view Header(std::string_view name) const;
  // How many fields called `name` arrived.
  std::size_t HeaderCount(std::string_view name) const;
};

// One TCP connection to 127.0.0.1:port. Every read gives up after the
// client's time-out, so a test never hangs on a silent server.
class Client final {
 public:
  Client() = default;
  ~Client();
  Client(Client&& other) noexcept;
  Client& operator=(Client&& other) noexcept;
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Connects; the error names the failing call.
  static errors::Result<Client> Connect(uint16_t port,
                                        std::chrono::milliseconds timeout = std::chrono::seconds(10));

  // Sends all of `bytes`; fails when the server closed or reset.
  errors::Error Send(std::string_view bytes);
  // Reads one response; `head` says it answers a HEAD request (no body).
  errors::Result<Response> ReadResponse(bool head = false);
  // True when the server closes the connection within `within`; anything
  // it sends before is dropped (use ReadUntilClose to keep it).
  bool WaitClosed(std::chrono::milliseconds within);
  // Everything the server sends until it closes or `within` runs out.
  std::string ReadUntilClose(std::chrono::milliseconds within);
  // Half-closes: the server sees the end of the request stream.
  void ShutdownWrite();
  void Close();
  bool IsOpen() const { return fd_ >= 0; }
  // The server has closed (or reset) the connection, as seen by a read.
  bool PeerClosed() const { return peer_closed_; }

 private:
  explicit Client(int fd, std::chrono::milliseconds timeout) : fd_(fd), timeout_(timeout) {}
  // Appends what arrives before `deadline` to `pending_`; 0 at the close,
  // -1 on time-out or error.
  long Fill(std::chrono::steady_clock::time_point deadline);
  errors::Error ReadLine(std::string& line, std::chrono::steady_clock::time_point deadline);
  errors::Error ReadExactly(std::size_t n, std::string& out,
                            std::chrono::steady_clock::time_point deadline);

  int fd_ = -1;
  std::chrono::milliseconds timeout_{10000};
  std::string pending_;  // received, not yet consumed
  bool peer_closed_ = false;
};

// Sends `raw` on a fresh connection and reads one response.
errors::Result<Response> RoundTrip(uint16_t port, std::string_view raw, bool head = false);
// "GET target HTTP/1.1" with a Host header and Connection: close.
errors::Result<Response> Get(uint16_t port, std::string_view target);

}  // namespace testsupport
