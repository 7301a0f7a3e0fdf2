// libFuzzer entry: the response framing, end to end. A real server on
// 127.0.0.1 reads the input's request bytes with its own parser, and each
// request runs a handler whose writes the input also chooses (status,
// Content-Length right, short, long or malformed, Connection: close, small
// and streamed writes, flushes, a late WriteHeader, a throw). Beast's
// response parser then re-reads every byte the server sent, and each
// response must carry what its handler wrote, framed so that a client stays
// in step: a length the body meets or a close right after it, nothing after
// a response that says close. Each request a handler sees is also written
// out again and re-parsed, and must come back the same.
//
// Input: byte 0 is the length N of the handler scripts that follow it; the
// rest is sent as the request stream, then the write side is shut.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/basic_parser.hpp>
#include <boost/beast/http/error.hpp>

#include "http/detail/exchange.h"
#include "http/detail/request_parser.h"
#include "http/detail/wire.h"
#include "http/http.h"
#include "text/text.h"

namespace {

namespace bhttp = boost::beast::http;

[[noreturn]] void Fail(const char* what, std::string_view detail = {}) {
  std::fprintf(stderr, "response_fuzzer: %s\n%s\n", what, text::Quote(detail).c_str());
  std::abort();
}

// What one handler does, decoded from a few script bytes.
struct Script {
  int status = 0;            // 0: none set
  int length_mode = -1;      // -1 none; 0 exact, 1 short, 2 long, 3 malformed
  bool close = false;        // sets Connection: close
  bool content_type = false;
  bool flush = false;        // flushes after the first piece
  bool late_status = false;  // a WriteHeader after the body began
  bool big = false;          // one piece larger than the response buffer
  bool throws = false;       // throws after writing
  std::vector<std::string> pieces;
};

// Statuses a handler may set, 1xx aside (the writer has no interim
// responses); 42 and 1000 are refused by WriteHeader.
constexpr int kStatuses[] = {200, 201, 204, 304, 404, 500, 599, 999, 42, 1000};
constexpr std::string_view kTexts[] = {"<!DOCTYPE html><p>x</p>", "plain text", "\x89PNG\r\n\x1a\n",
                                       "", "{\"a\":1}", "%PDF-", "\r\n0\r\n\r\n", "HTTP/1.1 200 OK\r\n\r\n"};

std::vector<Script> DecodeScripts(std::string_view bytes) {
  std::vector<Script> scripts;
  std::size_t at = 0;
  auto next = [&]() -> unsigned { return at < bytes.size() ? static_cast<unsigned char>(bytes[at++]) : 0; };
  while (at < bytes.size()) {
    const unsigned flags = next();
    const unsigned more = next();
    Script s;
    if (flags & 1) s.status = kStatuses[more % std::size(kStatuses)];
    if (flags & 2) s.length_mode = static_cast<int>((more >> 4) & 3);
    s.close = flags & 4;
    s.content_type = flags & 8;
    s.flush = flags & 16;
    s.late_status = flags & 32;
    s.big = flags & 64;
    s.throws = (flags & 128) && (more & 64);
    const unsigned count = next() % 4;
    for (unsigned i = 0; i < count; ++i) {
      const unsigned piece = next();
      s.pieces.push_back(std::string(kTexts[piece % std::size(kTexts)]) + std::string(piece / 8, 'a'));
    }
    if (s.big) s.pieces.push_back(std::string(http::detail::kResponseBufferSize + 1000, 'b'));
    scripts.push_back(std::move(s));
  }
  return scripts;
}

// What one handler did, as the response must show it.
struct Record {
  std::string method;
  int status = 200;
  std::string body;  // the bytes Write accepted
  std::optional<std::uint64_t> declared;
  bool threw = false;
};

std::mutex mutex;
std::vector<Script> scripts;  // of the input being run
std::vector<Record> records;  // one per handler run, in order

std::string Serialize(const http::Request& r) {
  std::string out = r.method + " " + r.target + (r.version == 10 ? " HTTP/1.0\r\n" : " HTTP/1.1\r\n");
  for (const auto& [name, value] : r.headers.Fields()) out += name + ": " + value + "\r\n";
  return out + "\r\n";
}

// The request as the handler got it, written out and read once more.
void CheckRequestRoundTrip(const http::Request& r) {
  const std::string wire = Serialize(r);
  http::detail::RequestParser again;
  again.header_limit(std::numeric_limits<std::uint32_t>::max());
  again.body_limit(std::numeric_limits<std::uint64_t>::max());  // as the server reads heads
  boost::beast::error_code ec;
  again.put(boost::asio::buffer(wire.data(), wire.size()), ec);
  if (ec && ec != bhttp::error::need_more) Fail("a request written out again does not parse", wire);
  if (!again.is_header_done()) Fail("a request written out again is incomplete", wire);
  const http::Request& back = again.request();
  if (back.method != r.method || back.target != r.target || back.version != r.version ||
      back.headers.Fields() != r.headers.Fields()) {
    Fail("a request written out again reads differently", wire);
  }
  auto [path, bad] = http::detail::Unescape(r.raw_path);
  if (bad || path != r.path) Fail("the decoded path does not match the raw one", r.target);
}

boost::asio::awaitable<void> Handle(http::ResponseWriter& w, http::Request& r) {
  CheckRequestRoundTrip(r);
  Script s;
  std::size_t index;
  {
    std::lock_guard lock(mutex);
    index = records.size();
    if (index < scripts.size()) s = scripts[index];
    records.emplace_back().method = r.method;
  }
  Record rec;
  rec.method = r.method;
  w.Header().Set("X-Seq", std::to_string(index));
  if (s.content_type) w.Header().Set("Content-Type", "text/plain");
  if (s.close) w.Header().Set("Connection", "close");
  std::size_t planned = 0;
  for (const std::string& piece : s.pieces) planned += piece.size();
  if (s.length_mode >= 0) {
    const std::uint64_t lengths[] = {planned, planned + 7, planned / 2};
    if (s.length_mode == 3) {
      w.Header().Set("Content-Length", "12x");
    } else {
      rec.declared = lengths[s.length_mode];
      w.Header().Set("Content-Length", std::to_string(*rec.declared));
    }
  }
  if (s.status != 0) w.WriteHeader(s.status);
  if (s.status >= 100 && s.status <= 999) rec.status = s.status;
  for (std::size_t i = 0; i < s.pieces.size(); ++i) {
    if (!w.Write(s.pieces[i])) rec.body += s.pieces[i];
    if (i == 0 && s.flush) (void)co_await w.Flush();
    if (i == 0 && s.late_status) w.WriteHeader(201);
  }
  rec.threw = s.throws;
  {
    std::lock_guard lock(mutex);
    records[index] = rec;
  }
  if (s.throws) throw std::runtime_error("fuzzed handler failure");
}

http::Server* server = nullptr;
std::thread* serving = nullptr;

void StopServer() {
  server->Stop();
  serving->join();
}

// Beast's parser over the server's bytes, keeping status, fields and body.
class ResponseReader final : public bhttp::basic_parser<false> {
 public:
  using string_view = boost::beast::string_view;
  using error_code = boost::beast::error_code;

  int status = 0;
  std::string body;
  std::optional<std::size_t> seq;

 private:
  void on_request_impl(bhttp::verb, string_view, string_view, int, error_code& ec) override { ec = {}; }
  void on_response_impl(int code, string_view, int, error_code& ec) override {
    ec = {};
    status = code;
  }
  void on_field_impl(bhttp::field, string_view name, string_view value, error_code& ec) override {
    ec = {};
    if (name == "X-Seq") seq = std::stoul(std::string(value));
  }
  void on_header_impl(error_code& ec) override { ec = {}; }
  void on_body_init_impl(const boost::optional<std::uint64_t>&, error_code& ec) override { ec = {}; }
  std::size_t on_body_impl(string_view data, error_code& ec) override {
    ec = {};
    body.append(data.data(), data.size());
    return data.size();
  }
  void on_chunk_header_impl(std::uint64_t, string_view, error_code& ec) override { ec = {}; }
  std::size_t on_chunk_body_impl(std::uint64_t, string_view data, error_code& ec) override {
    return on_body_impl(data, ec);
  }
  void on_finish_impl(error_code& ec) override { ec = {}; }
};

// The handler's record for the response whose head starts `wire`, peeked
// before parsing: a HEAD response must be parsed knowing it has no body.
const Record* RecordOf(std::string_view wire, const std::vector<Record>& done) {
  const std::string_view head = wire.substr(0, wire.find("\r\n\r\n"));
  const std::size_t at = head.find("\r\nX-Seq: ");
  if (at == std::string_view::npos) return nullptr;
  const std::size_t seq = std::stoul(std::string(head.substr(at + 9)));
  return seq < done.size() ? &done[seq] : nullptr;
}

bool BodyAllowed(int status) { return !(status < 200 || status == 204 || status == 304); }

void CheckResponses(std::string_view wire, const std::vector<Record>& done) {
  std::size_t next_seq = 0;
  bool ended = false;  // a response left the connection nothing more to say
  while (!wire.empty()) {
    if (ended) Fail("bytes after a response that ended the connection", wire.substr(0, 400));
    const Record* rec = RecordOf(wire, done);
    ResponseReader reader;
    reader.header_limit(std::numeric_limits<std::uint32_t>::max());
    reader.body_limit(std::numeric_limits<std::uint64_t>::max());
    reader.eager(true);
    if (rec != nullptr && rec->method == "HEAD") reader.skip(true);
    boost::beast::error_code ec;
    std::size_t used = 0;
    while (used < wire.size() && !reader.is_done()) {
      const std::size_t n = reader.put(boost::asio::buffer(wire.data() + used, wire.size() - used), ec);
      used += n;
      if (ec == bhttp::error::need_more) ec = {};
      if (ec || n == 0) break;
    }
    if (ec) Fail(("the server's bytes do not parse: " + ec.message()).c_str(), wire.substr(0, 400));
    if (!reader.is_done()) {
      // Only the close ends this one: a body without length, or one cut short.
      reader.put_eof(ec);
      if (!reader.is_header_done()) Fail("a response head cut short", wire.substr(0, 400));
      if (ec && !(rec != nullptr && ((rec->declared && rec->body.size() < *rec->declared) || rec->threw))) {
        Fail("a response cut short without cause", wire.substr(0, 400));
      }
      used = wire.size();  // what the parser held back belongs to this response
    }
    wire.remove_prefix(used);
    if (reader.is_header_done() && !reader.keep_alive()) ended = true;
    if (!reader.is_done()) ended = true;
    if (reader.status < 200) continue;  // 100 Continue
    if (!reader.seq) {
      // The server's own answer: a refusal, a handler's failure, OPTIONS *.
      if (!reader.keep_alive()) ended = true;
      const bool failed_handler = reader.status == 500 && reader.body == "500 Internal Server Error";
      if (failed_handler && next_seq < done.size() && done[next_seq].threw) ++next_seq;
      continue;
    }
    if (*reader.seq != next_seq || rec == nullptr) {
      Fail("responses out of order", "response " + std::to_string(*reader.seq) + ", expected " +
                                         std::to_string(next_seq) + " of " + std::to_string(done.size()));
    }
    ++next_seq;
    if (reader.status != rec->status) Fail("the status is not the handler's");
    const bool has_body = rec->method != "HEAD" && BodyAllowed(rec->status);
    const std::string expected = has_body ? rec->body : "";
    if (rec->threw) {
      if (!expected.starts_with(reader.body)) Fail("a failed handler's body is not what it wrote");
      ended = true;
    } else if (reader.body != expected) {
      Fail("the body is not what the handler wrote", reader.body.substr(0, 400));
    }
    if (has_body && rec->declared && rec->body.size() != *rec->declared && !ended) {
      Fail("a body that misses its Content-Length leaves the connection open");
    }
  }
  if (next_seq != done.size()) Fail("a handler's response never arrived");
}

// A connection to the server from the next of 250 loopback addresses. The
// server closes first, so its side of each connection would wait a minute in
// TIME_WAIT; at a thousand connections a second a new one soon reuses such a
// port pair, and its SYN may then wait a second to be taken. CloseAbortively
// and the spread of addresses keep that from happening.
// poll() for up to `ms`, again after a signal: libFuzzer's timer interrupts
// system calls every few seconds.
int PollFor(pollfd& p, int ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    const int ready = poll(&p, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
    if (ready >= 0 || errno != EINTR) return ready;
  }
}

// Ends the client's side with a reset, which also ends the server's side
// at once instead of leaving it in TIME_WAIT.
void CloseAbortively(int fd) {
  const linger abort{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
  close(fd);
}

int ConnectToServer() {
  static unsigned next_source = 0;
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in source{};
  source.sin_family = AF_INET;
  source.sin_addr.s_addr = htonl(INADDR_LOOPBACK + 1 + next_source++ % 250);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(server->Port());
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0) Fail("bind", std::strerror(errno));
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    // Interrupted, the connection goes on being made: wait for its outcome.
    pollfd p{fd, POLLOUT, 0};
    int error = errno;
    socklen_t len = sizeof error;
    if (error != EINTR || PollFor(p, 5000) <= 0 || getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0 ||
        error != 0) {
      Fail("connect", std::strerror(error));
    }
  }
  return fd;
}

// Whether the server answers a request no handler sees within 2 s: tells a
// stalled connection from a stalled server (or machine).
bool ServerAnswers() {
  const int fd = ConnectToServer();
  constexpr std::string_view kProbe = "OPTIONS * HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n";
  const bool sent = send(fd, kProbe.data(), kProbe.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(kProbe.size());
  pollfd p{fd, POLLIN, 0};
  const bool answered = sent && PollFor(p, 2000) > 0;
  CloseAbortively(fd);
  return answered;
}

// Sends `request`, shuts the write side and returns all the server sends.
std::string RoundTrip(std::string_view request) {
  const int fd = ConnectToServer();
  std::string received;
  char buffer[64 * 1024];
  std::size_t sent = 0;
  bool shut = false;
  for (;;) {
    pollfd p{fd, static_cast<short>(POLLIN | (shut ? 0 : POLLOUT)), 0};
    if (PollFor(p, 5000) <= 0) {
      Fail(ServerAnswers() ? "a connection stalled for 5 s while the server answered another"
                           : "the whole server stalled for 5 s",
           received);
    }
    if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
      const ssize_t n = read(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;  // a reset after the close counts as the close
      received.append(buffer, static_cast<std::size_t>(n));
    }
    if (!shut && (p.revents & POLLOUT)) {
      if (sent < request.size()) {
        const ssize_t n = send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
          shut = true;  // the server closed early; what it sent is still read
        } else {
          sent += static_cast<std::size_t>(n);
        }
      }
      if (sent == request.size() && !shut) {
        shutdown(fd, SHUT_WR);
        shut = true;
      }
    }
  }
  CloseAbortively(fd);
  return received;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  http::ServerOptions options;
  options.loops = 1;
  options.read_timeout = std::chrono::seconds(3);
  options.write_timeout = std::chrono::seconds(3);
  server = new http::Server(options, Handle);
  if (errors::Error err = server->Listen("127.0.0.1:0")) Fail("listen", err.Text());
  serving = new std::thread([] { (void)server->Serve(); });
  std::atexit(StopServer);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t script_bytes = std::min<std::size_t>(static_cast<unsigned char>(input[0]), size - 1);
  {
    std::lock_guard lock(mutex);
    scripts = DecodeScripts(input.substr(1, script_bytes));
    records.clear();
  }
  const std::string wire = RoundTrip(input.substr(1 + script_bytes));
  std::vector<Record> done;
  {
    std::lock_guard lock(mutex);
    done = records;
  }
  CheckResponses(wire, done);
  return 0;
}
