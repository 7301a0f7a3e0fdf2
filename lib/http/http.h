// An HTTP/1.x server on Boost.Beast's parser and Asio, built on C++20
// coroutines: one single-threaded event loop per CPU the process may run on,
// each connection and every request on it served by coroutines of one loop.
// A handler is a coroutine: it sees a `Request`, writes through a
// `ResponseWriter` (synchronous appends to the connection's own buffer, which
// the loop drains while the handler goes on or waits) and `co_await`s what it
// waits for, so a waiting handler holds no thread and delays no other request.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>  // before Asio: its awaitable.hpp needs std::exchange

#include <boost/asio/awaitable.hpp>

#include "errors/errors.h"
#include "http/message.h"

namespace http {

// Writes one response. The first Write (or WriteHeader) commits the status
// and headers; later header changes and WriteHeader calls have no effect
// (a superfluous WriteHeader is noted on standard error). Without a
// Content-Type of the handler's, one is detected from the body's first 512
// bytes. A body that fits the server's 128 KiB buffer goes out with a
// Content-Length after the handler returns; a longer one streams, chunked
// for HTTP/1.1 or up to the close for HTTP/1.0. For HEAD the body is
// counted, never sent. Used by its handler's coroutine alone.
class ResponseWriter {
 public:
  virtual ~ResponseWriter() = default;
  virtual Headers& Header() = 0;
  virtual void WriteHeader(int status) = 0;
  // Appends body bytes; commits status 200 if none was set. Never waits: the
  // connection sends what it holds while the handler goes on. Fails once the
  // client is gone or the write time-out has passed ("write tcp A->B: i/o
  // timeout"), when the connection would hold more than
  // `ServerOptions::max_held_response_bytes` unsent (the connection is then
  // closed), and for a status that allows no body (1xx, 204, 304).
  virtual errors::Error Write(std::string_view bytes) = 0;
  // Sends what was written so far (committing the headers) and waits until
  // the client has taken it, for handlers that produce a long body in pieces
  // and must not run ahead of a slow client. Fails as Write does.
  virtual boost::asio::awaitable<errors::Error> Flush() = 0;
};

// A handler runs as a coroutine on its connection's event loop and must not
// block that thread: whatever waits (a database, a timer) is awaited. A
// handler that throws gets a 500 if nothing was sent yet, else its connection
// is dropped; either way one line goes to standard error.
using Handler = std::function<boost::asio::awaitable<void>(ResponseWriter&, Request&)>;

// Writes the standard plain-text error response: `status`, Content-Type
// "text/plain; charset=utf-8", X-Content-Type-Options: nosniff, body `text`
// followed by a newline; a Content-Length the handler set is dropped.
void Error(ResponseWriter& w, std::string_view text, int status);

// What one connection may hold of responses its client has not taken yet.
// A page is rendered in one synchronous pass, so all of it is held until the
// client reads it, and the bound must stay well above the largest page the
// site makes (a 20,000-article day: 17.7 MB with the shipped templates, 36 MB
// with 12 KB texts): it only stops a runaway handler from taking the
// machine's memory. A client that does not read at all is ended by the write
// time-out, which frees what it holds, or sooner by the process-wide bound
// (DefaultHeldBytesBound). A handler that writes past the bound gets an error
// from Write and its connection is closed.
inline constexpr std::size_t kMaxHeldResponseBytes = 128 << 20;

// The bound on bytes held for all clients together: a quarter of the memory
// the process may use (the least of physical memory, its cgroup's memory
// limit and its address-space and data limits), at most 256 MiB and at least
// 16 MiB. Past it, the connections whose clients took nothing for half a
// second are closed, those holding the most bytes for longest first, until
// three quarters of the bound are left: a reader, even a slow one, keeps
// getting its whole page, and a crowd that does not read cannot take the
// machine's memory.
std::size_t DefaultHeldBytesBound();

struct ServerOptions {
  std::chrono::milliseconds read_timeout{15000};   // request start through headers; idle keep-alive
  std::chrono::milliseconds write_timeout{15000};  // end of headers through end of response
  std::size_t max_header_bytes = 1 << 20;          // plus a fixed slack of 4096
  std::size_t max_body_bytes = 1 << 20;            // request body read and dropped; past it, close
  std::size_t max_held_response_bytes = kMaxHeldResponseBytes;
  std::size_t max_held_total_bytes = 0;            // all connections; 0: DefaultHeldBytesBound()
  std::size_t loops = 0;                           // event loops; 0: DefaultLoopCount()
};

// One event loop per CPU this process may run on (cpu::Usable()).
std::size_t DefaultLoopCount();

// A listening server. Listen, then Serve (blocks until Stop or the end of a
// Shutdown). One Server serves once: after Serve returns it only waits to be
// destroyed. Each event loop runs on its own thread and accepts connections
// of its own (see server.cc for how they are shared out); a connection, its
// requests and everything their handlers await stay on that loop. Idle or
// slow clients cost memory, never a thread. Keep-alive and pipelined
// requests are answered in order, one at a time per connection, so a
// connection has at most one handler running: the number of requests in
// progress is bounded by the number of connections (the process's
// descriptor limit), and a handler that waits for a shared resource bounds
// its own wait. Before any handler, the server itself answers, in plain text
// and closing the connection: "400 Bad Request" (malformed request, bad
// percent-encoding), "400 Bad Request: missing required Host header", "400
// Bad Request: malformed Host header" (a byte no host name has, or a Host
// field folded onto a second line), "431 Request Header Fields Too Large",
// 505 for an HTTP version other than 1.x, and 501 "Unsupported transfer
// encoding" unless the request has one Transfer-Encoding field that says
// exactly "chunked". "OPTIONS *" is answered 200 with Content-Length: 0.
// Headers that never complete get no answer: the read time-out closes the
// connection.
class Server final {
 public:
  Server(ServerOptions options, Handler handler);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds and listens on "host:port" (port 0 picks a free one). The error
  // reads like "listen tcp 127.0.0.1:8080: bind: address already in use".
  errors::Error Listen(std::string_view address);
  // Serves on `fd`, a TCP socket already bound and listening (one a service
  // manager hands over); once this succeeds the server owns it.
  errors::Error ListenOn(int fd);
  // The bound port, after a successful Listen.
  uint16_t Port() const;
  // Serves until Stop, or until a Shutdown has finished. Accept failures
  // (EMFILE and the like) are retried after a short back-off, never fatal;
  // the error is for a Serve without a successful Listen, or a second Serve.
  errors::Error Serve();
  // Makes Serve return at once, cutting whatever is in progress; safe from
  // any thread.
  void Stop();
  // An orderly stop, safe from any thread: takes the connections waiting in
  // the listen backlog, stops accepting, closes idle connections, lets every
  // request in progress or already sent finish its response (with
  // "Connection: close") and makes Serve return when they are done, or after
  // `grace` at the latest, cutting what is left.
  void Shutdown(std::chrono::milliseconds grace);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Listen and Serve in one call, as a program's entry uses it.
errors::Error ListenAndServe(std::string_view address, ServerOptions options, Handler handler);

}  // namespace http
