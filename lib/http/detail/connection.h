// One client connection, served by one coroutine on its event loop: it reads
// a request (Beast's parser over a head that `HeadScanner` framed), runs the
// handler with an `Exchange` as its response writer, and reads the next
// request once that response has gone out. What the handler writes is queued
// here and sent by the loop while the handler goes on or waits; a client
// that does not read holds only its own queue, up to the server's bound.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <deque>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>  // before Asio: its awaitable.hpp needs std::exchange
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>

#include "deadline/deadline.h"
#include "errors/errors.h"
#include "http/detail/head.h"
#include "http/detail/request_parser.h"
#include "http/detail/wire.h"
#include "http/http.h"

namespace http::detail {

class Connection;
struct LoopState;

// What all connections of one server share; it outlives them.
struct ServerContext {
  ServerOptions options;
  Handler handler;
  // Bytes that all connections hold for their clients, and the bound past
  // which connections whose clients take nothing are closed.
  std::atomic<std::size_t> held_total{0};
  std::size_t held_bound = 0;
  std::vector<LoopState*> loops;
  // Set by Shutdown: connections close after their current response.
  std::atomic<bool> draining{false};
  // Counted from the accept on, so that a socket still on its way to its
  // loop keeps a stop from ending before it is served.
  std::atomic<std::size_t> open_connections{0};
  // Called on the loop of the last connection to close once draining.
  std::function<void()> on_drained;
};

// What the connections of one event loop share; used by that loop alone.
struct LoopState {
  boost::asio::io_context* io = nullptr;
  std::unordered_set<Connection*> connections;
  std::atomic<bool> shed_posted{false};  // another loop asked this one to shed
  std::vector<char> read_scratch;  // every read lands here first
};

class Connection final : public std::enable_shared_from_this<Connection> {
 public:
  Connection(boost::asio::ip::tcp::socket socket, ServerContext& context, LoopState& loop);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Serves the connection to its end; the coroutine owns the connection.
  static boost::asio::awaitable<void> Run(std::shared_ptr<Connection> self);

  // For Shutdown: an idle connection closes now, a busy one after its
  // current response; one that has not sent its first request yet gets a
  // short while to send it.
  void CloseWhenIdle();
  // Closes now, whatever is in progress.
  void CloseNow();
  // A stop has begun: this connection ends after its current answer.
  bool Draining() const { return context_.draining; }

  // For the Exchange, on the loop.
  // Queues `bytes` for the client; sent as soon as the socket takes them.
  void Send(std::string bytes);
  // The same for pieces that follow each other on the wire, handed to the
  // socket together so that none is copied to join them.
  void Send(std::string head, std::string body, std::string tail = {});
  // Bytes queued and not yet taken by the socket.
  std::size_t Held() const { return held_; }
  std::size_t MaxHeld() const { return context_.options.max_held_response_bytes; }
  // Waits until the queue is empty or the connection failed.
  boost::asio::awaitable<void> Drain();
  // The error every later write gets once the connection failed; none before.
  errors::Error Failure() const { return failure_; }
  // Fails the connection because a handler wrote past the bound.
  errors::Error Overflow();
  // Over the process's bound on held bytes: closes connections of `loop`
  // (but `keep`) whose clients took nothing for a while, those holding the
  // most bytes for longest first.
  static void ShedStalled(LoopState& loop, ServerContext& context, const Connection* keep);

 private:
  enum class Read { kRequest, kClosed, kRefused };
  // What a read from the socket came to.
  enum class Arrived { kBytes, kPeerClosed, kFailed };
  using Clock = std::chrono::steady_clock;

  boost::asio::awaitable<void> Serve();
  boost::asio::awaitable<Read> ReadRequest();
  boost::asio::awaitable<Read> ReadBody();
  // Appends what the socket has to `in_`: kBytes when some came, kPeerClosed
  // at the client's end of stream, kFailed on an error or once closed.
  boost::asio::awaitable<Arrived> ReadMore();
  boost::asio::awaitable<bool> Respond(Request& request, bool keep_alive);
  boost::asio::awaitable<void> Refuse(int status, std::string_view body);
  boost::asio::awaitable<void> LingeringClose();
  Read RefuseWith(int status, std::string_view body);

  void Queue(std::string piece, std::size_t sent);
  void StartWrite();
  void OnWritten(boost::system::error_code ec, std::size_t written);
  void Hold(std::size_t bytes);
  void Release(std::size_t bytes);
  void Shed();
  std::chrono::nanoseconds StalledFor(Clock::time_point now) const;
  void Fail(errors::Error error);
  void WakeDrain();

  void SetDeadline(Clock::time_point deadline) { timer_.Set(deadline); }
  errors::Error WriteError(boost::system::error_code ec) const;

  boost::asio::ip::tcp::socket socket_;
  ServerContext& context_;
  LoopState& loop_;
  std::string local_address_;
  std::string remote_address_;

  // Reading.
  boost::beast::flat_buffer in_;
  HeadScanner scanner_;
  std::optional<RequestParser> parser_;
  Target target_;  // of the request being read
  Clock::time_point headers_read_at_;
  bool close_after_response_ = false;
  bool idle_ = true;  // waiting for a request's first byte
  bool answered_ = false;  // has read a request and answers or answered it
  bool socket_empty_ = false;  // the last read took all the socket had
  int refused_status_ = 0;
  std::string_view refused_body_;

  // Writing: what the socket has not taken yet, from `out_offset_` of the
  // first piece on; a write in flight reads it through `write_buffers_`.
  std::deque<std::string> out_;
  std::size_t out_offset_ = 0;
  std::array<boost::asio::const_buffer, 16> write_buffers_;
  std::size_t held_ = 0;
  Clock::time_point progress_at_;  // when the client last took bytes
  bool writing_ = false;
  boost::asio::steady_timer drained_;  // never expires; cancelled to wake Drain
  errors::Error failure_;

  // One timer for every time-out, re-armed only when a deadline comes earlier.
  deadline::Timer timer_;  // closes the connection when its deadline passes
  bool timed_out_ = false;
  bool closed_ = false;
};

}  // namespace http::detail
