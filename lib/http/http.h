// An HTTP/1.x server on Boost.Beast/Asio with a blocking handler model: the
// network I/O is asynchronous on a few I/O threads, while each request's
// handler runs on a worker thread where it may block (on a database, say).
// A handler sees a `Request` and writes through a `ResponseWriter`; the body
// streams to the client while the handler is still writing.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "errors/errors.h"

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

// Writes one response. The first Write (or WriteHeader) commits the status
// and headers; later header changes and WriteHeader calls have no effect
// (a superfluous WriteHeader is noted on standard error). Without a
// Content-Type of the handler's, one is detected from the body's first 512
// bytes. A body that fits the server's 128 KiB buffer goes out with a
// Content-Length after the handler returns; a longer one streams, chunked
// for HTTP/1.1 or up to the close for HTTP/1.0. For HEAD the body is
// counted, never sent. Used by one handler thread at a time.
class ResponseWriter {
 public:
  virtual ~ResponseWriter() = default;
  virtual Headers& Header() = 0;
  virtual void WriteHeader(int status) = 0;
  // Appends body bytes; commits status 200 if none was set. While the body
  // streams, it waits for a slow client up to the write time-out. Fails once
  // the client is gone or the time-out has passed ("write tcp A->B: i/o
  // timeout"), and for a status that allows no body (1xx, 204, 304).
  virtual errors::Error Write(std::string_view bytes) = 0;
};

// Runs on a worker thread and may block. A handler that throws gets a 500
// if nothing was sent yet, else its connection is dropped; either way one
// line goes to standard error.

using Handler = std::function<void(ResponseWriter&, Request&)>;

// Writes the standard plain-text error response: `status`, Content-Type
// "text/plain; charset=utf-8", X-Content-Type-Options: nosniff, body `text`
// followed by a newline; a Content-Length the handler set is dropped.
void Error(ResponseWriter& w, std::string_view text, int status);

// The MIME type of `data` by the WHATWG MIME Sniffing algorithm, looking at
// no more than its first 512 bytes (e.g. "text/html; charset=utf-8").
std::string_view DetectContentType(std::string_view data);

// The reason phrase of a status code ("Not Found"), or "" when unknown.
std::string_view StatusText(int status);

struct ServerOptions {
  std::chrono::milliseconds read_timeout{15000};   // request start through headers; idle keep-alive
  std::chrono::milliseconds write_timeout{15000};  // end of headers through end of response
  std::size_t max_header_bytes = 1 << 20;          // plus a fixed slack of 4096
  std::size_t max_body_bytes = 1 << 20;            // request body read and dropped; past it, close
  std::size_t max_queued_requests = 1024;          // waiting for a handler thread; past it, 503
  std::size_t io_threads = 0;                      // 0: chosen from the machine
  std::size_t handler_threads = 0;                 // 0: chosen from the machine
};

// A listening server. Listen, then Serve (blocks until Stop). One Server
// serves once: after Serve returns it only waits to be destroyed.
// Connections are read and written asynchronously on `io_threads` (at most
// 4 by default), so idle or slow clients cost memory, not threads; handlers
// run on `handler_threads` workers (4 per core, 8 to 64 by default). Keep-
// alive and pipelined requests are answered in order. Before any handler,
// the server itself answers, in plain text and closing the connection:
// "400 Bad Request" (malformed request, bad percent-encoding), "400 Bad
// Request: missing required Host header", "431 Request Header Fields Too
// Large", 505 for an HTTP version other than 1.x, 501 for a transfer coding
// other than chunked, and "503 Service Unavailable" when
// `max_queued_requests` requests already wait for a worker. Headers that
// never complete get no answer: the read time-out closes the connection.
// Listen raises the soft RLIMIT_NOFILE to the hard limit.
class Server final {
 public:
  Server(ServerOptions options, Handler handler);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds and listens on "host:port" (port 0 picks a free one). The error
  // reads like "listen tcp 127.0.0.1:8080: bind: address already in use".
  errors::Error Listen(std::string_view address);
  // The bound port, after a successful Listen.
  uint16_t Port() const;
  // Serves until Stop is called. Accept failures (EMFILE and the like) are
  // retried after a short back-off, never fatal; the error is for a Serve
  // without a successful Listen, or a second Serve.
  errors::Error Serve();
  // Makes Serve return; safe from any thread.
  void Stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Listen and Serve in one call, as a program's entry uses it.
errors::Error ListenAndServe(std::string_view address, ServerOptions options, Handler handler);

}  // namespace http
