/*
 * Sends raw request bytes over a loopback socket and parses what comes back. Get builds a request
 * for RoundTrip, which connects, sends and reads one response. All receiving goes through Fill,
 * which appends to pending_; ReadLine and ReadExactly then take bytes off its front. What a
 * response does not use stays there for the next one on the same connection, so responses must be
 * read in the order they arrive. Each public call that reads sets one deadline and passes it down,
 * so its steps share a single time allowance.
 */
#include "support/http_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

namespace testsupport {
namespace {

using Clock = std::chrono::steady_clock;

// The casts matter: std::tolower is undefined for negative values, which a plain char above 127
// may have.
bool EqualFold(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// The result is a view into the caller's text and must not outlive it.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Reads errno, so it has to run before another system call can overwrite it.
errors::Error SystemError(std::string_view call) {
  return errors::Error::New(std::string(call) + ": " + std::strerror(errno));
}

// Never negative, because poll takes a negative time-out as "wait for ever". At 0, poll only
// reports what is ready already.
int RemainingMs(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return static_cast<int>(std::max<long long>(0, left.count()));
}

}  // namespace

// The view points into headers and is valid only as long as they are unchanged. An empty value
// looks like a missing field; HeaderCount tells them apart.
std::string_view Response::Header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (EqualFold(key, name)) return value;
  }
  return {};
}

std::size_t Response::HeaderCount(std::string_view name) const {
  return std::count_if(headers.begin(), headers.end(),
                       [name](const auto& field) { return EqualFold(field.first, name); });
}

Client::~Client() { Close(); }

// Leaves -1 behind, so the moved-from client's destructor does not close the descriptor now owned
// here.
Client::Client(Client&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      timeout_(other.timeout_),
      pending_(std::move(other.pending_)),
      peer_closed_(other.peer_closed_) {}

Client& Client::operator=(Client&& other) noexcept {
  // Without this check, self-assignment would close the connection it is meant to keep.
  if (this != &other) {
    Close();
    fd_ = std::exchange(other.fd_, -1);
    timeout_ = other.timeout_;
    pending_ = std::move(other.pending_);
    peer_closed_ = other.peer_closed_;
  }
  return *this;
}

void Client::Close() {
  if (fd_ >= 0) ::close(fd_);
  // Makes a second Close, or the destructor after it, do nothing. Bytes already in pending_ are
  // kept.
  fd_ = -1;
}

errors::Result<Client> Client::Connect(uint16_t port, std::chrono::milliseconds timeout) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return {{}, SystemError("socket")};
  // From here client owns fd, so the error return below closes it as well.
  Client client(fd, timeout);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    return {{}, SystemError("connect")};
  }
  // Turns off the delay that gathers small writes, so a request sent in pieces leaves piece by
  // piece.
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return {std::move(client), {}};
}

errors::Error Client::Send(std::string_view bytes) {
  const auto deadline = Clock::now() + timeout_;
  while (!bytes.empty()) {
    pollfd p{fd_, POLLOUT, 0};
    if (::poll(&p, 1, RemainingMs(deadline)) <= 0) return errors::Error::New("send: timed out");
    // MSG_NOSIGNAL turns a write to a closed connection into an error; otherwise SIGPIPE would end
    // the test process.
    const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return SystemError("send");
    }
    // send may take only part of the text; the loop goes on with the rest under the same deadline.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

long Client::Fill(Clock::time_point deadline) {
  for (;;) {
    pollfd p{fd_, POLLIN, 0};
    const int ready = ::poll(&p, 1, RemainingMs(deadline));
    if (ready == 0) return -1;
    if (ready < 0) {
      // An interrupted wait starts again with only the time still left before the deadline.
      if (errno == EINTR) continue;
      return -1;
    }
    char chunk[16384];
    const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      // A reset counts as a close, so callers get 0 for both; other errors give -1, like a
      // time-out.
      if (errno != ECONNRESET) return -1;
      peer_closed_ = true;
      return 0;
    }
    if (n == 0) peer_closed_ = true;
    pending_.append(chunk, static_cast<std::size_t>(n));
    return n;
  }
}

errors::Error Client::ReadLine(std::string& line, Clock::time_point deadline) {
  std::size_t end;
  // Searches all of pending_ again after each read, so a CRLF split between two reads is still
  // found.
  while ((end = pending_.find("\r\n")) == std::string::npos) {
    const long n = Fill(deadline);
    if (n == 0) return errors::Error::New("connection closed");
    if (n < 0) return errors::Error::New("timed out");
  }
  line = pending_.substr(0, end);
  // Drops the CRLF too: from "A\r\nB" the line is "A" and "B" stays pending.
  pending_.erase(0, end + 2);
  return {};
}

// Appends to out, which lets the chunks of a body add up. If the read fails, out is unchanged and
// the partial data stays in pending_.
errors::Error Client::ReadExactly(std::size_t n, std::string& out, Clock::time_point deadline) {
  while (pending_.size() < n) {
    const long got = Fill(deadline);
    if (got == 0) return errors::Error::New("connection closed in the body");
    if (got < 0) return errors::Error::New("timed out in the body");
  }
  out.append(pending_, 0, n);
  pending_.erase(0, n);
  return {};
}

// On failure the response holds whatever was parsed before the error.
errors::Result<Response> Client::ReadResponse(bool head) {
  const auto deadline = Clock::now() + timeout_;
  Response r;
  std::string line;
  if (auto err = ReadLine(line, deadline)) return {std::move(r), err};
  // "HTTP/1.1 200 OK"
  const std::size_t sp1 = line.find(' ');
  if (sp1 == std::string::npos) return {std::move(r), errors::Error::New("bad status line: " + line)};
  r.version = line.substr(0, sp1);
  const std::size_t sp2 = line.find(' ', sp1 + 1);
  // For "HTTP/1.1 200 OK", sp1 is 8 and sp2 is 12, so this takes 3 characters from index 9.
  // Without a reason sp2 is npos, the length becomes huge and substr stops at the end of the line.
  r.status = std::atoi(line.substr(sp1 + 1, sp2 - sp1 - 1).c_str());
  if (sp2 != std::string::npos) r.reason = line.substr(sp2 + 1);
  for (;;) {
    if (auto err = ReadLine(line, deadline)) return {std::move(r), err};
    if (line.empty()) break;
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos) return {std::move(r), errors::Error::New("bad header: " + line)};
    r.headers.emplace_back(line.substr(0, colon), std::string(Trim(std::string_view(line).substr(colon + 1))));
  }
  // These responses end at the empty line even when they carry a Content-Length; waiting for that
  // body would run into the time-out.
  const bool no_body = head || (r.status >= 100 && r.status < 200) || r.status == 204 || r.status == 304;
  if (no_body) return {std::move(r), {}};
  if (EqualFold(r.Header("Transfer-Encoding"), "chunked")) {
    r.chunked = true;
    for (;;) {
      if (auto err = ReadLine(line, deadline)) return {std::move(r), err};
      // strtoul stops at the first character that is not a hex digit, so a chunk extension is
      // ignored: "1a;x=1" gives 26.
      const std::size_t size = std::strtoul(line.c_str(), nullptr, 16);
      if (size == 0) break;
      if (auto err = ReadExactly(size, r.body, deadline)) return {std::move(r), err};
      // Takes the CRLF after the chunk data. Left in place, it would be read as an empty size
      // line, parse as 0 and end the body early.
      if (auto err = ReadLine(line, deadline)) return {std::move(r), err};
    }
    do {  // trailers, up to the empty line
      if (auto err = ReadLine(line, deadline)) return {std::move(r), err};
    } while (!line.empty());
    return {std::move(r), {}};
  }
  // Tests for presence, not value: a length of 0 is a complete empty body, while a missing field
  // means reading up to the close.
  if (r.HeaderCount("Content-Length") > 0) {
    const std::size_t length = std::strtoull(std::string(r.Header("Content-Length")).c_str(), nullptr, 10);
    auto err = ReadExactly(length, r.body, deadline);
    return {std::move(r), err};
  }
  r.close_delimited = true;
  for (;;) {
    const long n = Fill(deadline);
    if (n == 0) break;
    if (n < 0) return {std::move(r), errors::Error::New("timed out before the close")};
  }
  // Includes body bytes that arrived together with the headers.
  r.body = std::move(pending_);
  pending_.clear();
  return {std::move(r), {}};
}

// Starts with what is already pending. The text alone does not tell a close from a time-out;
// PeerClosed() does.
std::string Client::ReadUntilClose(std::chrono::milliseconds within) {
  const auto deadline = Clock::now() + within;
  while (Fill(deadline) > 0) {
  }
  std::string out = std::move(pending_);
  pending_.clear();
  return out;
}

bool Client::WaitClosed(std::chrono::milliseconds within) {
  const auto deadline = Clock::now() + within;
  for (;;) {
    const long n = Fill(deadline);
    if (n == 0) return true;
    if (n < 0) return false;
    // Dropped after each read, so a server that keeps sending does not make the buffer grow.
    pending_.clear();
  }
}

void Client::ShutdownWrite() {
  // Ends only the sending side; responses can still be read.
  if (fd_ >= 0) ::shutdown(fd_, SHUT_WR);
}

// The connection lasts for this call only: client's destructor closes it on return.
errors::Result<Response> RoundTrip(uint16_t port, std::string_view raw, bool head) {
  auto [client, err] = Client::Connect(port);
  if (err) return {{}, err};
  if (auto send_err = client.Send(raw)) return {{}, send_err};
  return client.ReadResponse(head);
}

errors::Result<Response> Get(uint16_t port, std::string_view target) {
  // The target goes in exactly as given, without escaping.
  return RoundTrip(port, "GET " + std::string(target) +
                             " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
}

}  // namespace testsupport
