// The site benchmark's latency probe: one request after another, each on a
// connection of its own, at a steady pace, for a while.
//
//   site-probe --port N --path /p --every-ms N --seconds N [--timeout-ms N]
//
// Prints one line per request, "START-EPOCH-SECONDS LATENCY-MS STATUS", where
// the latency runs from the connect to the end of the answer (the server
// closes: the request asks it to), and STATUS is 000 for no complete answer.
// Requests start on a fixed grid (every --every-ms from the start); one that
// is still unanswered at the next start delays it, never skips it. One
// process for the whole series, so that starting a process (as a curl per
// request would) neither costs the probe's own core nor spreads its times.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
  int port = 8080;
  std::string path = "/nonexistent";
  int every_ms = 100;
  int seconds = 10;
  int timeout_ms = 5000;
};

[[noreturn]] void Usage() {
  std::fprintf(stderr, "usage: site-probe --port N --path /p --every-ms N --seconds N [--timeout-ms N]\n");
  std::exit(2);
}

int Number(std::string_view text) {
  int value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value < 0) Usage();
  return value;
}

Options ParseOptions(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (i + 1 >= argc) Usage();
    const std::string_view value = argv[++i];
    if (arg == "--port") {
      options.port = Number(value);
    } else if (arg == "--path") {
      options.path = value;
    } else if (arg == "--every-ms") {
      options.every_ms = Number(value);
    } else if (arg == "--seconds") {
      options.seconds = Number(value);
    } else if (arg == "--timeout-ms") {
      options.timeout_ms = Number(value);
    } else {
      Usage();
    }
  }
  if (options.every_ms == 0) Usage();
  return options;
}

// Until `fd` is ready for `events` or `deadline` passes.
bool WaitFor(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd want{fd, events, 0};
    const int ready = ::poll(&want, 1, static_cast<int>(left) + 1);
    if (ready > 0) return true;
    if (ready < 0 && errno != EINTR) return false;
  }
}

// The status of one request on a new connection; 0 when no whole answer came.
int RequestOnce(const Options& options, const std::string& request, Clock::time_point deadline) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(options.port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int status = 0;
  std::string answer;
  bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 ||
            (errno == EINPROGRESS && WaitFor(fd, POLLOUT, deadline));
  int connect_error = 0;
  socklen_t length = sizeof connect_error;
  ok = ok && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &connect_error, &length) == 0 && connect_error == 0;
  ok = ok && ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size());
  char buffer[4096];
  while (ok) {
    const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got > 0) {
      if (answer.size() < 64) answer.append(buffer, static_cast<size_t>(got));
      continue;
    }
    if (got == 0) {
      // "HTTP/1.1 404 ..."
      if (answer.size() >= 12 && answer.starts_with("HTTP/1.")) status = Number(answer.substr(9, 3));
      break;
    }
    if (errno == EINTR) continue;
    ok = (errno == EAGAIN || errno == EWOULDBLOCK) && WaitFor(fd, POLLIN, deadline);
  }
  ::close(fd);
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = ParseOptions(argc, argv);
  const std::string request = "GET " + options.path + " HTTP/1.1\r\nHost: 127.0.0.1:" +
                              std::to_string(options.port) + "\r\nConnection: close\r\n\r\n";
  const auto every = std::chrono::milliseconds(options.every_ms);
  const Clock::time_point first = Clock::now();
  const Clock::time_point end = first + std::chrono::seconds(options.seconds);
  for (Clock::time_point next = first; next < end; next += every) {
    std::this_thread::sleep_until(next);
    const auto wall = std::chrono::system_clock::now();
    const Clock::time_point start = Clock::now();
    const int status = RequestOnce(options, request, start + std::chrono::milliseconds(options.timeout_ms));
    const double latency_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    const double epoch = std::chrono::duration<double>(wall.time_since_epoch()).count();
    std::printf("%.4f %.3f %03d\n", epoch, latency_ms, status);
    std::fflush(stdout);
  }
  return 0;
}
