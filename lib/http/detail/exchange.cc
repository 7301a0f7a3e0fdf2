#include "http/detail/exchange.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <string>

#include "http/detail/connection.h"
#include "http/detail/wire.h"
#include "logging/logging.h"
#include "text/text.h"

namespace http::detail {
namespace {

constexpr std::string_view kBodyNotAllowed =
    "http: request method or response status code does not allow body";
constexpr std::string_view kTooLong = "http: wrote more than the declared Content-Length";

// Compares whole list items, ignoring case and surrounding blanks: "keep-alive, Close" contains
// "close", but "closed" does not.
bool ContainsTokenFold(std::string_view list, std::string_view token) {
  std::size_t start = 0;
  while (start <= list.size()) {
    std::size_t end = list.find(',', start);
    if (end == std::string_view::npos) end = list.size();
    std::string_view item = list.substr(start, end - start);
    while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
    while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
    if (text::AsciiEqualFold(item, token)) return true;
    start = end + 1;
  }
  return false;
}

// The line that opens a chunk of `size` bytes (> 0); the chunk's data and
// its closing CRLF follow it.
void AppendChunkSize(std::string& out, std::size_t size) {
  char digits[20];
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, size, 16);
  out.append(digits, end).append("\r\n");
}

}  // namespace

Exchange::Exchange(Connection& connection, const Request& request, bool keep_alive)
    : connection_(connection),
      request_(request),
      head_(request_.method == "HEAD"),
      keep_alive_(keep_alive) {}

void Exchange::WriteHeader(int status) {
  if (committed_) {
    logging::Stderr().Write("http: superfluous response.WriteHeader call\n");
    return;
  }
  if (status < 100 || status > 999) {
    logging::Stderr().Write("http: invalid WriteHeader code " + std::to_string(status) + "\n");
    return;
  }
  Commit(status);
}

void Exchange::Commit(int status) {
  committed_ = true;
  status_ = status;
  sent_header_ = header_;
  if (sent_header_.Has("Content-Length")) {
    const std::string_view text = sent_header_.Get("Content-Length");
    std::uint64_t length = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), length);
    if (ec == std::errc() && end == text.data() + text.size() && !text.empty()) {
      declared_length_ = length;
    } else {
      sent_header_.Del("Content-Length");
    }
  }
  if (ContainsTokenFold(sent_header_.Get("Connection"), "close")) keep_alive_ = false;
  // A stop that began while the handler ran: the client learns the
  // connection ends with this answer.
  if (connection_.Draining()) keep_alive_ = false;
}

// Meaningful only after Commit, since the initial status 0 would count as allowing a body.
bool Exchange::BodyAllowed() const {
  return !((status_ >= 100 && status_ < 200) || status_ == 204 || status_ == 304);
}

errors::Error Exchange::Write(std::string_view bytes) {
  if (!committed_) Commit(200);
  if (errors::Error failed = connection_.Failure()) return failed;
  if (!BodyAllowed()) return errors::Error::New(std::string(kBodyNotAllowed));
  if (declared_length_ && body_bytes_ + bytes.size() > *declared_length_) {
    return errors::Error::New(std::string(kTooLong));
  }
  if (!head_ && connection_.Held() + buffer_.size() + bytes.size() > connection_.MaxHeld()) {
    return connection_.Overflow();
  }
  body_bytes_ += bytes.size();
  while (!bytes.empty()) {
    if (buffer_.size() == kResponseBufferSize) HandOn();
    const std::size_t take = std::min(kResponseBufferSize - buffer_.size(), bytes.size());
    // Grown by doubling, but never past the unit it is handed on in: a full
    // buffer goes to the connection as it is, its room all used.
    if (buffer_.size() + take > buffer_.capacity()) {
      buffer_.reserve(std::min(kResponseBufferSize, std::max(2 * buffer_.capacity(), buffer_.size() + take)));
    }
    buffer_.append(bytes.substr(0, take));
    bytes.remove_prefix(take);
  }
  return {};
}

boost::asio::awaitable<errors::Error> Exchange::Flush() {
  if (!committed_) Commit(200);
  if (errors::Error failed = connection_.Failure()) co_return failed;
  HandOn();
  co_await connection_.Drain();
  // Drain also returns when the connection fails, so the failure is read again after the wait.
  co_return connection_.Failure();
}

// Starts the wire with the header block, then hands on what the buffer
// holds. The buffer goes as it is, with its framing around it.
void Exchange::HandOn() {
  std::string out;
  if (!wire_started_) {
    if (declared_length_) {
      framing_ = Framing::kLength;
    } else if (head_ || !BodyAllowed()) {
      framing_ = Framing::kNone;
    } else if (request_.version >= 11) {
      framing_ = Framing::kChunked;
    } else {
      framing_ = Framing::kUntilClose;
      keep_alive_ = false;
    }
    out = HeaderBlock(false);
    wire_started_ = true;
  }
  std::string body;
  std::string tail;
  if (!head_ && !buffer_.empty()) {
    if (framing_ == Framing::kChunked) {
      AppendChunkSize(out, buffer_.size());
      tail = "\r\n";
    }
    TakeBody(out, body);
  }
  buffer_.clear();
  // A full buffer went out as it was: the next one starts with the room
  // the last one ended with, as one kept would.
  if (body.size() == kResponseBufferSize) buffer_.reserve(kResponseBufferSize);
  connection_.Send(std::move(out), std::move(body), std::move(tail));
}

// What the buffer holds, as the piece after `out`: the buffer itself where
// little of its room is unused (a queued piece holds its room too), else
// copied onto `out`, the buffer kept for what follows.
void Exchange::TakeBody(std::string& out, std::string& body) {
  if (buffer_.size() < buffer_.capacity() / 4 * 3) {
    out += buffer_;
    return;
  }
  body = std::move(buffer_);
  buffer_ = std::string();
}

bool Exchange::Finish() {
  if (!committed_) Commit(200);
  if (connection_.Failure()) return false;
  // A body shorter than its declared length leaves the client waiting for
  // the rest: only a close tells it the response is over.
  if (declared_length_ && !head_ && BodyAllowed() && body_bytes_ != *declared_length_) {
    keep_alive_ = false;
  }
  std::string out;
  std::string body;
  std::string tail;
  if (!wire_started_) {
    framing_ = Framing::kLength;
    out = HeaderBlock(true);
    if (!head_ && BodyAllowed()) TakeBody(out, body);
  } else if (!head_) {
    if (framing_ == Framing::kChunked) {
      if (!buffer_.empty()) {
        AppendChunkSize(out, buffer_.size());
        tail = "\r\n";
      }
      tail += "0\r\n\r\n";
    }
    TakeBody(out, body);
  }
  buffer_.clear();
  connection_.Send(std::move(out), std::move(body), std::move(tail));
  return keep_alive_;
}

std::string Exchange::HeaderBlock(bool complete) const {
  std::string out = "HTTP/1.1 " + std::to_string(status_) + " ";
  const std::string_view reason = StatusText(status_);
  out += reason.empty() ? "status code " + std::to_string(status_) : std::string(reason);
  out += "\r\n";
  for (const auto& [name, value] : sent_header_.Fields()) {
    out.append(name).append(": ").append(value).append("\r\n");
  }
  if (!sent_header_.Has("Date")) {
    out.append("Date: ").append(FormatHttpDate(std::chrono::system_clock::now())).append("\r\n");
  }
  const bool body_allowed = BodyAllowed();
  if (body_allowed && !buffer_.empty() && !sent_header_.Has("Content-Type") &&
      !sent_header_.Has("Transfer-Encoding")) {
    out.append("Content-Type: ").append(DetectContentType(buffer_)).append("\r\n");
  }
  // A HEAD handler that wrote nothing gives no hint of the body's size, so no length is sent
  // rather than a misleading 0.
  if (complete && body_allowed && !declared_length_ && (!head_ || !buffer_.empty())) {
    out.append("Content-Length: ").append(std::to_string(buffer_.size())).append("\r\n");
  }
  if (!complete && framing_ == Framing::kChunked) out.append("Transfer-Encoding: chunked\r\n");
  if (!sent_header_.Has("Connection")) {
    if (!keep_alive_) {
      out.append("Connection: close\r\n");
    } else if (request_.version == 10) {
      out.append("Connection: keep-alive\r\n");
    }
  }
  out.append("\r\n");
  return out;
}

}  // namespace http::detail
