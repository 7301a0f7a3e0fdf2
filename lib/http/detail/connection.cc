#include "http/detail/connection.h"

#include <algorithm>
#include <array>
#include <span>
#include <exception>
#include <limits>

#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/error.hpp>

#include "http/detail/exchange.h"
#include "http/detail/wire.h"
#include "logging/logging.h"
#include "text/text.h"

namespace http::detail {
namespace {

namespace asio = boost::asio;
namespace bhttp = boost::beast::http;
using asio::use_awaitable;
using boost::system::error_code;

// Fixed slack beyond the configured header limit, for the request line.
constexpr std::size_t kHeaderSlack = 4096;
// Room in the read buffer past the header limit, for pipelined requests.
constexpr std::size_t kReadAhead = 64 * 1024;
// A read buffer grown by a large request is given back beyond this size
// when the connection waits for its next request.
constexpr std::size_t kKeptBufferCapacity = 16 * 1024;
// How long a closing connection keeps reading (and dropping) what the client
// still sends, so that the kernel does not reset the connection before the
// client has read the answer.
constexpr auto kLingerTime = std::chrono::milliseconds(500);
// Once a stop has begun, how long a connection may take to send its first
// request: one accepted from the backlog has usually sent it already, a
// client that connected but is still deciding should not hold the stop.
constexpr auto kFirstRequestWhileDraining = std::chrono::milliseconds(500);
// Past the process's bound on bytes held for clients, only connections
// whose client took nothing for this long are closed: one that reads, even
// slowly, takes some bytes well within it.
constexpr auto kMinStall = std::chrono::milliseconds(500);

constexpr std::string_view kBadRequest = "400 Bad Request";
constexpr std::string_view kMissingHost = "400 Bad Request: missing required Host header";
constexpr std::string_view kTooManyHosts = "400 Bad Request: too many Host headers";
constexpr std::string_view kMalformedHost = "400 Bad Request: malformed Host header";
constexpr std::string_view kHeadersTooLarge = "431 Request Header Fields Too Large";
constexpr std::string_view kBadVersion =
    "505 HTTP Version Not Supported: unsupported protocol version";
constexpr std::string_view kBadTransferEncoding = "Unsupported transfer encoding";
constexpr std::string_view kHandlerFailed = "500 Internal Server Error";
constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";


// A flat_buffer keeps its bytes in one contiguous block, so one pointer and a size cover them. The
// view dangles once the buffer is consumed, grown or shrunk.
std::string_view View(const boost::beast::flat_buffer& buffer) {
  const auto data = buffer.data();
  return {static_cast<const char*>(data.data()), data.size()};
}

bool WouldBlock(const error_code& ec) {
  return ec == asio::error::would_block || ec == asio::error::try_again;
}

}  // namespace

Connection::Connection(asio::ip::tcp::socket socket, ServerContext& context, LoopState& loop)
    : socket_(std::move(socket)),
      context_(context),
      loop_(loop),
      in_(context.options.max_header_bytes + kHeaderSlack + kReadAhead),
      drained_(socket_.get_executor(), Clock::time_point::max()),
      timer_(socket_.get_executor(), [this] {
        if (closed_) return;
        timed_out_ = true;
        CloseNow();
      }) {
  error_code ec;
  if (auto local = socket_.local_endpoint(ec); !ec) {
    local_address_ = text::JoinHostPort(local.address().to_string(), local.port());
  }
  if (auto remote = socket_.remote_endpoint(ec); !ec) {
    remote_address_ = text::JoinHostPort(remote.address().to_string(), remote.port());
  }
  // Reads and writes are tried at once and awaited only when they would block.
  socket_.non_blocking(true, ec);
  loop_.connections.insert(this);
}

// Runs when the last shared_ptr goes: Run's own, or one held by a pending write or timer handler.
// The count and the set undo what the constructor did, and the last connection to leave during a
// drain reports it.
Connection::~Connection() {
  loop_.connections.erase(this);
  error_code ignored;
  socket_.close(ignored);
  if (--context_.open_connections == 0 && context_.draining && context_.on_drained) context_.on_drained();
}

asio::awaitable<void> Connection::Run(std::shared_ptr<Connection> self) {
  try {
    co_await self->Serve();
  } catch (const std::exception& e) {
    logging::Stderr().Write("http: connection from " + self->remote_address_ + " failed: " + e.what() + "\n");
  }
  self->CloseNow();
}

void Connection::CloseWhenIdle() {
  if (!idle_ || writing_) return;
  if (answered_) {
    CloseNow();
  } else {
    SetDeadline(std::min(timer_.At(), Clock::now() + kFirstRequestWhileDraining));
  }
}

asio::awaitable<void> Connection::Serve() {
  for (;;) {
    const Read read = co_await ReadRequest();
    if (read == Read::kClosed) co_return;
    if (read == Read::kRefused) {
      co_await Refuse(refused_status_, refused_body_);
      co_return;
    }

    // The request is moved out and keep_alive read before the parser is destroyed; the target
    // parts come from target_, which ReadRequest filled.
    Request request = std::move(parser_->request());
    request.remote_address = remote_address_;
    request.raw_path = std::move(target_.raw_path);
    request.path = std::move(target_.path);
    request.raw_query = std::move(target_.raw_query);
    const bool keep_alive = parser_->keep_alive() && !close_after_response_;
    parser_.reset();
    if (!co_await Respond(request, keep_alive)) break;
  }
  // Respond may have closed the socket already, after a failed handler or write; only a connection
  // still open lingers.
  if (!closed_) co_await LingeringClose();
}

// Only records the answer, so that ReadRequest can return it in one statement; Serve sends it.
Connection::Read Connection::RefuseWith(int status, std::string_view body) {
  refused_status_ = status;
  refused_body_ = body;
  return Read::kRefused;
}

asio::awaitable<Connection::Read> Connection::ReadRequest() {
  scanner_.Reset();
  close_after_response_ = false;
  auto wait = std::chrono::duration_cast<Clock::duration>(context_.options.read_timeout);
  if (context_.draining) wait = std::min<Clock::duration>(wait, kFirstRequestWhileDraining);
  SetDeadline(Clock::now() + wait);
  const std::size_t limit = context_.options.max_header_bytes + kHeaderSlack;
  std::size_t head_size = 0;
  for (;;) {
    idle_ = in_.size() == 0;
    if (idle_ && context_.draining && answered_) co_return Read::kClosed;
    head_size = scanner_.Scan(View(in_));
    if (head_size != 0) break;
    if (in_.size() >= limit) co_return RefuseWith(431, kHeadersTooLarge);
    const Arrived got = co_await ReadMore();
    if (got == Arrived::kFailed) co_return Read::kClosed;
    if (got == Arrived::kPeerClosed) {
      // The client's end of stream: after nothing, a plain close; amid a
      // head, an answer to what it did send.
      if (in_.size() == 0) co_return Read::kClosed;
      co_return RefuseWith(400, kBadRequest);
    }
  }
  idle_ = false;
  if (head_size > limit) co_return RefuseWith(431, kHeadersTooLarge);
  if (scanner_.EmptyFirstLine()) co_return RefuseWith(400, kBadRequest);
  headers_read_at_ = Clock::now();

  std::string normalized;  // only for a head whose lines need their CR
  const std::string_view head = NormalizeHead(static_cast<char*>(in_.data().data()), head_size,
                                              scanner_.BareLineFeeds(), normalized);
  parser_.emplace();
  // The head's size was checked above; the body limit applies once the head
  // is in, so that an oversized Content-Length still gets its answer.
  parser_->header_limit(std::numeric_limits<std::uint32_t>::max());
  parser_->body_limit(std::numeric_limits<std::uint64_t>::max());
  error_code ec;
  parser_->put(asio::buffer(head.data(), head.size()), ec);
  const bool version_elsewhere = ec == bhttp::error::bad_version && NamesOtherMajorVersion(head);
  in_.consume(head_size);
  if (version_elsewhere) co_return RefuseWith(505, kBadVersion);
  if (parser_->refused_repeated_coding(ec)) co_return RefuseWith(501, kBadTransferEncoding);
  if (ec || !parser_->is_header_done()) co_return RefuseWith(400, kBadRequest);

  const Request& request = parser_->request();
  const std::size_t hosts = parser_->host_fields();
  if (hosts == 0 && request.version >= 11 && request.method != "CONNECT") {
    co_return RefuseWith(400, kMissingHost);
  }
  if (hosts > 1) co_return RefuseWith(400, kTooManyHosts);
  if (scanner_.HostFolded() || !ValidHost(request.headers.Get("Host"))) {
    co_return RefuseWith(400, kMalformedHost);
  }
  auto [target, bad_target] = ParseTarget(request.target, request.method);
  if (bad_target) co_return RefuseWith(400, kBadRequest);
  target_ = std::move(target);
  if (parser_->has_transfer_encoding() && !parser_->only_chunked()) {
    co_return RefuseWith(501, kBadTransferEncoding);
  }
  if (parser_->is_done()) co_return Read::kRequest;
  const auto length = parser_->content_length();
  if (length && *length > context_.options.max_body_bytes) {
    // Not worth reading: answer, then close instead of reading the body.
    close_after_response_ = true;
    co_return Read::kRequest;
  }
  parser_->body_limit(context_.options.max_body_bytes);
  if (request.version >= 11 && text::AsciiEqualFold(request.headers.Get("Expect"), "100-continue")) {
    // The client holds the body back until it hears that it is wanted.
    Send(std::string(kContinue));
    co_await Drain();
    if (failure_) co_return Read::kClosed;
  }
  co_return co_await ReadBody();
}

asio::awaitable<Connection::Read> Connection::ReadBody() {
  SetDeadline(Clock::now() + context_.options.read_timeout);
  for (;;) {
    if (in_.size() > 0) {
      error_code ec;
      const std::size_t used = parser_->put(in_.data(), ec);
      in_.consume(used);
      if (ec == bhttp::error::body_limit) {
        close_after_response_ = true;
        co_return Read::kRequest;
      }
      if (ec && ec != bhttp::error::need_more) co_return RefuseWith(400, kBadRequest);
      if (parser_->is_done()) co_return Read::kRequest;
      if (!ec && used > 0) continue;
    }
    if (co_await ReadMore() != Arrived::kBytes) co_return Read::kClosed;
  }
}

asio::awaitable<Connection::Arrived> Connection::ReadMore() {
  std::vector<char>& scratch = loop_.read_scratch;
  for (;;) {
    if (closed_) co_return Arrived::kFailed;
    const std::size_t room = std::min(in_.max_size() - in_.size(), scratch.size());
    if (room == 0) co_return Arrived::kFailed;
    error_code ec;
    if (!socket_empty_) {
      const std::size_t got = socket_.read_some(asio::buffer(scratch.data(), room), ec);
      if (!ec) {
        // A read that filled the buffer may have left more behind.
        socket_empty_ = got < room;
        in_.commit(asio::buffer_copy(in_.prepare(got), asio::buffer(scratch.data(), got)));
        co_return Arrived::kBytes;
      }
      if (ec == asio::error::eof) co_return Arrived::kPeerClosed;
      if (!WouldBlock(ec)) co_return Arrived::kFailed;
    }
    // The socket had nothing more: wait for readiness rather than try a read
    // that fails. The wait re-arms the socket's registration, which reports
    // bytes that came in meanwhile at once.
    socket_empty_ = false;
    // An idle connection keeps no large buffer while it waits.
    if (in_.size() == 0 && in_.capacity() > kKeptBufferCapacity) in_.shrink_to_fit();
    error_code wait_error;
    co_await socket_.async_wait(asio::socket_base::wait_read, asio::redirect_error(use_awaitable, wait_error));
    if (wait_error) co_return Arrived::kFailed;
  }
}

asio::awaitable<bool> Connection::Respond(Request& request, bool keep_alive) {
  SetDeadline(headers_read_at_ + context_.options.write_timeout);
  answered_ = true;
  if (context_.draining) keep_alive = false;
  Exchange exchange(*this, request, keep_alive);
  // A flag, not the answer inside the catch: a coroutine may not co_await
  // in a handler block, and the 500 below is written with co_await.
  bool threw = false;
  std::string failure;
  try {
    if (request.method == "OPTIONS" && request.target == "*") {
      // About the server as a whole, not a resource: no handler has it.
      exchange.Header().Set("Content-Length", "0");
      exchange.WriteHeader(200);
    } else {
      co_await context_.handler(exchange, request);
    }
  } catch (const std::exception& e) {
    threw = true;
    failure = e.what();
  } catch (...) {
    threw = true;
    failure = "unknown exception";
  }
  if (threw) {
    logging::Stderr().Write("http: panic serving " + request.remote_address + ": " + failure + "\n");
    if (exchange.WireStarted()) {
      CloseNow();
    } else {
      co_await Refuse(500, kHandlerFailed);
    }
    co_return false;
  }
  keep_alive = exchange.Finish();
  co_await Drain();
  co_return keep_alive && !failure_ && !context_.draining;
}

asio::awaitable<void> Connection::Refuse(int status, std::string_view body) {
  parser_.reset();
  std::string reply = "HTTP/1.1 " + std::to_string(status) + " " + std::string(StatusText(status)) +
                      "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " +
                      std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
  reply += body;
  SetDeadline(Clock::now() + context_.options.write_timeout);
  Send(std::move(reply));
  co_await Drain();
  if (!closed_) co_await LingeringClose();
}

asio::awaitable<void> Connection::LingeringClose() {
  error_code ignored;
  socket_.shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
  SetDeadline(Clock::now() + kLingerTime);
  for (;;) {
    in_.consume(in_.size());
    if (co_await ReadMore() != Arrived::kBytes) break;
  }
  CloseNow();
}

void Connection::Send(std::string bytes) {
  if (bytes.empty() || closed_ || failure_) return;
  std::size_t sent = 0;
  if (!writing_) {
    // Most responses leave in one go from here, without being queued.
    error_code ec;
    sent = socket_.write_some(asio::buffer(bytes), ec);
    if (!ec && sent == bytes.size()) return;
    if (ec && !WouldBlock(ec)) return Fail(WriteError(ec));
    if (ec) sent = 0;
    progress_at_ = Clock::now();
  }
  Hold(bytes.size() - sent);
  if (out_.empty()) out_offset_ = sent;
  out_.push_back(std::move(bytes));
  if (!writing_) StartWrite();
  if (context_.held_total.load(std::memory_order_relaxed) > context_.held_bound) ShedStalled(loop_, context_, this);
}

void Connection::Send(std::string head, std::string body, std::string tail) {
  if (closed_ || failure_) return;
  std::array<std::string*, 3> pieces{&head, &body, &tail};
  const std::size_t total = head.size() + body.size() + tail.size();
  if (total == 0) return;
  std::size_t sent = 0;
  if (!writing_) {
    error_code ec;
    const std::array<asio::const_buffer, 3> buffers{asio::buffer(head), asio::buffer(body), asio::buffer(tail)};
    sent = socket_.write_some(buffers, ec);
    if (!ec && sent == total) return;
    if (ec && !WouldBlock(ec)) return Fail(WriteError(ec));
    if (ec) sent = 0;
    progress_at_ = Clock::now();
  }
  for (std::string* piece : pieces) {
    if (sent >= piece->size()) {
      sent -= piece->size();
      continue;
    }
    Queue(std::move(*piece), sent);
    sent = 0;
  }
  if (!writing_) StartWrite();
  if (context_.held_total.load(std::memory_order_relaxed) > context_.held_bound) ShedStalled(loop_, context_, this);
}

// Keeps what the socket did not take of `piece` (all but its first `sent`
// bytes) for the loop to write.
void Connection::Queue(std::string piece, std::size_t sent) {
  Hold(piece.size() - sent);
  if (out_.empty()) out_offset_ = sent;
  out_.push_back(std::move(piece));
}

void Connection::Hold(std::size_t bytes) {
  held_ += bytes;
  context_.held_total.fetch_add(bytes, std::memory_order_relaxed);
}

void Connection::Release(std::size_t bytes) {
  held_ -= bytes;
  context_.held_total.fetch_sub(bytes, std::memory_order_relaxed);
}

// One write of what the queue holds, as far as the socket takes it; each
// completion counts as progress, so that a client that reads slowly but
// steadily is told from one that does not read at all.
void Connection::StartWrite() {
  writing_ = true;
  std::size_t count = 0;
  for (auto it = out_.begin(); it != out_.end() && count < write_buffers_.size(); ++it, ++count) {
    write_buffers_[count] = asio::buffer(*it) + (count == 0 ? out_offset_ : 0);
  }
  socket_.async_write_some(std::span<const asio::const_buffer>(write_buffers_.data(), count),
                           [self = shared_from_this()](error_code ec, std::size_t n) { self->OnWritten(ec, n); });
}

void Connection::OnWritten(error_code ec, std::size_t written) {
  if (closed_ || ec) {
    writing_ = false;
    if (!closed_) Fail(WriteError(ec));
    return WakeDrain();
  }
  progress_at_ = Clock::now();
  Release(written);
  while (written > 0) {
    const std::size_t left = out_.front().size() - out_offset_;
    if (written < left) {
      out_offset_ += written;
      break;
    }
    written -= left;
    out_.pop_front();
    out_offset_ = 0;
  }
  if (!out_.empty()) return StartWrite();
  writing_ = false;
  WakeDrain();
}

void Connection::Shed() {
  Fail(errors::Error::New("write tcp " + local_address_ + "->" + remote_address_ +
                          ": closed: the client took none of its response while the server held too much for clients"));
}

std::chrono::nanoseconds Connection::StalledFor(Clock::time_point now) const {
  return held_ == 0 ? std::chrono::nanoseconds(0) : now - progress_at_;
}

void Connection::ShedStalled(LoopState& loop, ServerContext& context, const Connection* keep) {
  const auto now = Clock::now();
  struct Candidate {
    Connection* connection;
    double score;  // bytes held times how long none of them left
  };
  std::vector<Candidate> stalled;
  for (Connection* c : loop.connections) {
    const auto stall = c->StalledFor(now);
    if (c == keep || c->closed_ || stall < kMinStall) continue;
    stalled.push_back({c, static_cast<double>(c->held_) * std::chrono::duration<double>(stall).count()});
  }
  std::sort(stalled.begin(), stalled.end(), [](const Candidate& a, const Candidate& b) { return a.score > b.score; });
  // Down to three quarters of the bound, so that shedding is not redone at
  // every queued buffer.
  const std::size_t target = context.held_bound - context.held_bound / 4;
  for (const Candidate& c : stalled) {
    if (context.held_total.load(std::memory_order_relaxed) <= target) return;
    c.connection->Shed();
  }
  if (context.held_total.load(std::memory_order_relaxed) <= context.held_bound) return;
  // What is left is held on other loops: each sheds its own.
  for (LoopState* other : context.loops) {
    if (other == &loop || other->shed_posted.exchange(true)) continue;
    asio::post(*other->io, [other, &context] {
      other->shed_posted = false;
      if (context.held_total.load(std::memory_order_relaxed) > context.held_bound) ShedStalled(*other, context, nullptr);
    });
  }
}

asio::awaitable<void> Connection::Drain() {
  // The wait ends with a cancellation error, which is absorbed, and the flags decide whether to
  // wait again.
  while (writing_ && !closed_) {
    error_code woken;
    co_await drained_.async_wait(asio::redirect_error(use_awaitable, woken));
  }
}

void Connection::WakeDrain() { drained_.cancel(); }

errors::Error Connection::Overflow() {
  Fail(errors::Error::New("write tcp " + local_address_ + "->" + remote_address_ +
                          ": more than " + std::to_string(MaxHeld()) + " unsent bytes held for the client"));
  return failure_;
}

void Connection::Fail(errors::Error error) {
  if (!failure_) failure_ = std::move(error);
  CloseNow();
}

void Connection::CloseNow() {
  if (closed_) return;
  closed_ = true;
  if (!failure_) failure_ = WriteError({});
  error_code ignored;
  socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
  socket_.close(ignored);
  // The socket is closed: no write reads the queue any more.
  Release(held_);
  out_.clear();
  timer_.Cancel();
  WakeDrain();
}

errors::Error Connection::WriteError(error_code ec) const {
  std::string reason;
  // The timeout is tested first, because closing on a timeout makes a pending write end as
  // aborted, which would hide the cause.
  if (timed_out_) {
    reason = "i/o timeout";
  } else if (ec && ec != asio::error::operation_aborted) {
    reason = ec.message();
    if (!reason.empty()) reason[0] = text::AsciiLower(reason[0]);
  } else {
    reason = "use of closed network connection";
  }
  return errors::Error::New("write tcp " + local_address_ + "->" + remote_address_ + ": " + reason);
}

}  // namespace http::detail
