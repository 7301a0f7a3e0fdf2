#include "http/detail/connection.h"

#include <algorithm>
#include <cstdio>
#include <limits>

#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>

#include "http/detail/exchange.h"
#include "http/detail/wire.h"
#include "text/text.h"

namespace http::detail {
namespace {

namespace asio = boost::asio;
namespace bhttp = boost::beast::http;
using boost::system::error_code;
using Clock = std::chrono::steady_clock;

// Fixed slack beyond the configured header limit, for the request line.
constexpr std::size_t kHeaderSlack = 4096;
// Room in the read buffer past the header limit, for pipelined requests.
constexpr std::size_t kReadAhead = 64 * 1024;
// A read buffer grown by a large request is given back beyond this size.
constexpr std::size_t kKeptBufferCapacity = 16 * 1024;
// How long a closing connection keeps reading (and dropping) what the client
// still sends, so that the kernel does not reset the connection before the
// client has read the answer.
constexpr auto kLingerTime = std::chrono::milliseconds(500);
constexpr std::size_t kDrainChunk = 4096;

constexpr std::string_view kBadRequest = "400 Bad Request";
constexpr std::string_view kMissingHost = "400 Bad Request: missing required Host header";
constexpr std::string_view kTooManyHosts = "400 Bad Request: too many Host headers";
constexpr std::string_view kHeadersTooLarge = "431 Request Header Fields Too Large";
constexpr std::string_view kBadVersion =
    "505 HTTP Version Not Supported: unsupported protocol version";
constexpr std::string_view kBadTransferEncoding = "Unsupported transfer encoding";
constexpr std::string_view kOverloaded = "503 Service Unavailable";
constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";


bool IsParseError(const error_code& ec) {
  return ec.category() == bhttp::make_error_code(bhttp::error::bad_target).category() &&
         ec != bhttp::error::end_of_stream;
}

}  // namespace

Connection::Connection(asio::ip::tcp::socket socket, ServerContext& context)
    : socket_(std::move(socket)),
      timer_(socket_.get_executor()),
      buffer_(context.options.max_header_bytes + kHeaderSlack + kReadAhead),
      context_(context) {
  error_code ec;
  if (auto local = socket_.local_endpoint(ec); !ec) {
    local_address_ = text::JoinHostPort(local.address().to_string(), local.port());
  }
  if (auto remote = socket_.remote_endpoint(ec); !ec) {
    remote_address_ = text::JoinHostPort(remote.address().to_string(), remote.port());
  }
}

Connection::~Connection() {
  error_code ignored;
  socket_.close(ignored);
}

void Connection::Start() {
  asio::dispatch(socket_.get_executor(), [self = shared_from_this()] { self->DoReadHeader(); });
}

void Connection::DoReadHeader() {
  if (closed_) return;
  parser_.emplace();
  parser_->header_limit(static_cast<std::uint32_t>(context_.options.max_header_bytes + kHeaderSlack));
  // The body limit applies once the header is in (see OnReadHeader): an
  // oversized Content-Length still gets its answer.
  parser_->body_limit(std::numeric_limits<std::uint64_t>::max());
  close_after_response_ = false;
  if (buffer_.capacity() > kKeptBufferCapacity) buffer_.shrink_to_fit();
  ArmTimer(Clock::now() + context_.options.read_timeout);
  bhttp::async_read_header(socket_, buffer_, *parser_,
                           [self = shared_from_this()](error_code ec, std::size_t) {
                             self->OnReadHeader(ec);
                           });
}

void Connection::OnReadHeader(error_code ec) {
  if (closed_) return;
  if (ec == bhttp::error::header_limit || ec == bhttp::error::buffer_overflow) {
    return Reply(431, kHeadersTooLarge);
  }
  if (ec == bhttp::error::bad_version && NamesOtherMajorVersion()) return Reply(505, kBadVersion);
  if (ec) {
    if (IsParseError(ec)) return Reply(400, kBadRequest);
    return CloseNow();
  }
  headers_read_at_ = Clock::now();
  const Request& request = parser_->request();
  const std::size_t hosts = parser_->host_fields();
  if (hosts == 0 && request.version >= 11 && request.method != "CONNECT") {
    return Reply(400, kMissingHost);
  }
  if (hosts > 1) return Reply(400, kTooManyHosts);
  auto [target, bad_target] = ParseTarget(request.target, request.method);
  if (bad_target) return Reply(400, kBadRequest);
  target_ = std::move(target);
  if (parser_->has_transfer_encoding() && !parser_->chunked()) {
    return Reply(501, kBadTransferEncoding);
  }
  if (parser_->is_done()) return Dispatch();
  const auto length = parser_->content_length();
  if (length && *length > context_.options.max_body_bytes) {
    // Not worth reading: answer, then close instead of reading the body.
    close_after_response_ = true;
    return Dispatch();
  }
  parser_->body_limit(context_.options.max_body_bytes);
  if (request.version >= 11 && text::AsciiEqualFold(request.headers.Get("Expect"), "100-continue")) {
    // The client holds the body back until it hears that it is wanted.
    return asio::async_write(socket_, asio::buffer(kContinue),
                             [self = shared_from_this()](error_code write_error, std::size_t) {
                               if (write_error) return self->CloseNow();
                               self->DoReadBody();
                             });
  }
  DoReadBody();
}

void Connection::DoReadBody() {
  ArmTimer(Clock::now() + context_.options.read_timeout);
  bhttp::async_read(socket_, buffer_, *parser_,
                    [self = shared_from_this()](error_code ec, std::size_t) { self->OnReadBody(ec); });
}

void Connection::OnReadBody(error_code ec) {
  if (closed_) return;
  if (ec == bhttp::error::body_limit) {
    close_after_response_ = true;
  } else if (ec) {
    if (IsParseError(ec)) return Reply(400, kBadRequest);
    return CloseNow();
  }
  Dispatch();
}

void Connection::Dispatch() {
  Request request = std::move(parser_->request());
  request.remote_address = remote_address_;
  request.raw_path = std::move(target_.raw_path);
  request.path = std::move(target_.path);
  request.raw_query = std::move(target_.raw_query);

  const bool keep_alive = parser_->keep_alive() && !close_after_response_;
  parser_.reset();
  ArmTimer(headers_read_at_ + context_.options.write_timeout);
  auto exchange =
      std::make_shared<Exchange>(shared_from_this(), std::move(request), keep_alive, context_.stopping);
  const bool queued = context_.pool->TryPost(
      [exchange, &handler = context_.handler] { exchange->Run(handler); });
  if (!queued) Reply(503, kOverloaded);
}

// Beast refuses any version but 1.0 and 1.1; a well-formed request line
// naming another major version deserves 505 rather than 400.
bool Connection::NamesOtherMajorVersion() const {
  const auto data = buffer_.cdata();
  const std::string_view text(static_cast<const char*>(data.data()), data.size());
  const std::size_t end = text.find("\r\n");
  if (end == std::string_view::npos || end < 9) return false;
  const std::string_view version = text.substr(end - 8, 8);  // "HTTP/2.0"
  return text[end - 9] == ' ' && version.starts_with("HTTP/") && std::isdigit(version[5]) &&
         version[6] == '.' && std::isdigit(version[7]) && version[5] != '1';
}

void Connection::Reply(int status, std::string_view body) {
  reply_ = "HTTP/1.1 " + std::to_string(status) + " " + std::string(StatusText(status)) +
           "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + std::string(body);
  parser_.reset();
  ArmTimer(Clock::now() + context_.options.write_timeout);
  asio::async_write(socket_, asio::buffer(reply_),
                    [self = shared_from_this()](error_code ec, std::size_t) {
                      if (ec) return self->CloseNow();
                      self->LingeringClose();
                    });
}

void Connection::Write(std::shared_ptr<const std::string> bytes, WriteDone done) {
  asio::post(socket_.get_executor(), [self = shared_from_this(), bytes = std::move(bytes),
                                      done = std::move(done)]() mutable {
    if (self->closed_) return done(self->WriteError({}));
    const auto& data = *bytes;
    asio::async_write(self->socket_, asio::buffer(data),
                      [self, bytes = std::move(bytes), done = std::move(done)](error_code ec,
                                                                                std::size_t) {
                        if (ec) {
                          auto err = self->WriteError(ec);
                          self->CloseNow();
                          return done(std::move(err));
                        }
                        done({});
                      });
  });
}

void Connection::Finish(std::shared_ptr<const std::string> bytes, bool keep_alive) {
  asio::post(socket_.get_executor(), [self = shared_from_this(), bytes = std::move(bytes),
                                      keep_alive]() mutable {
    if (self->closed_) return;
    const auto& data = *bytes;
    asio::async_write(self->socket_, asio::buffer(data),
                      [self, bytes = std::move(bytes), keep_alive](error_code ec, std::size_t) {
                        if (ec) return self->CloseNow();
                        if (keep_alive) return self->DoReadHeader();
                        self->LingeringClose();
                      });
  });
}

void Connection::Refuse(int status, std::string body) {
  asio::post(socket_.get_executor(), [self = shared_from_this(), status, body = std::move(body)] {
    if (self->closed_) return;
    self->Reply(status, body);
  });
}

void Connection::Abort() {
  asio::post(socket_.get_executor(), [self = shared_from_this()] { self->CloseNow(); });
}

void Connection::ArmTimer(Clock::time_point deadline) {
  timer_.expires_at(deadline);
  timer_.async_wait([self = shared_from_this()](error_code ec) {
    // A wait that completed just as the timer was re-armed is stale.
    if (ec || self->timer_.expiry() > Clock::now()) return;
    self->OnTimeout();
  });
}

void Connection::OnTimeout() {
  timed_out_ = true;
  CloseNow();
}

void Connection::LingeringClose() {
  if (closed_) return;
  error_code ignored;
  socket_.shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
  ArmTimer(Clock::now() + kLingerTime);
  drain_.resize(kDrainChunk);
  DoDrain();
}

void Connection::DoDrain() {
  socket_.async_read_some(asio::buffer(drain_), [self = shared_from_this()](error_code ec, std::size_t) {
    if (ec) return self->CloseNow();
    self->DoDrain();
  });
}

void Connection::CloseNow() {
  if (closed_) return;
  closed_ = true;
  error_code ignored;
  socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
  socket_.close(ignored);
  timer_.cancel();
}

errors::Error Connection::WriteError(error_code ec) const {
  std::string reason;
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
