// Hostile and broken clients against a real server: each gets its answer or
// its connection closed, and the server goes on serving others.
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "http/http.h"
#include "logging/logging.h"
#include "support/http_client.h"
#include "test_server.h"

namespace {

using namespace std::chrono_literals;
using httptest::TestServer;
using testsupport::Client;

boost::asio::awaitable<void> Echo(http::ResponseWriter& w, http::Request& r) {
  (void)w.Write("path bytes: " + std::to_string(r.path.size()));
  co_return;
}

http::ServerOptions ShortTimeouts() {
  http::ServerOptions options;
  options.read_timeout = 500ms;
  options.write_timeout = 500ms;
  return options;
}

void ExpectServing(uint16_t port) {
  auto [r, err] = testsupport::Get(port, "/");
  EXPECT_FALSE(err) << err.Text();
  EXPECT_EQ(r.status, 200);
}

TEST(AbuseTest, HeaderSizeLimit) {
  TestServer server{Echo};
  const int baseline = httptest::OpenDescriptors();
  struct Case {
    const char* name;
    std::string headers;
    int status;
  };
  std::string many_small;
  for (int i = 0; i < 12000; ++i) many_small += "X-Field-" + std::to_string(i) + ": " + std::string(80, 'v') + "\r\n";
  const Case cases[] = {
      {"one field just under the limit", "X-Big: " + std::string(1'040'000, 'a') + "\r\n", 200},
      {"one field over the limit", "X-Big: " + std::string(1'100'000, 'a') + "\r\n", 431},
      {"many fields over the limit", many_small, 431},
      {"four megabytes", "X-Big: " + std::string(4 << 20, 'a') + "\r\n", 431},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto [client, err] = Client::Connect(server.Port());
    ASSERT_FALSE(err);
    // Past the limit the server stops reading, so sending may fail midway.
    (void)client.Send("GET / HTTP/1.1\r\nHost: h\r\n" + c.headers + "\r\n");
    auto [r, read_err] = client.ReadResponse();
    ASSERT_FALSE(read_err) << read_err.Text();
    EXPECT_EQ(r.status, c.status);
    if (c.status == 431) {
      EXPECT_EQ(r.body, "431 Request Header Fields Too Large");
      EXPECT_EQ(r.Header("Connection"), "close");
      EXPECT_TRUE(client.WaitClosed(5s));
    }
  }
  ExpectServing(server.Port());
  EXPECT_TRUE(httptest::DescriptorsDropTo(baseline, 5s));
}

TEST(AbuseTest, LongRequestLineIsServed) {
  TestServer server{Echo};
  const std::string path = "/" + std::string(100 * 1024, 'p');
  auto [r, err] = testsupport::Get(server.Port(), path);
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "path bytes: " + std::to_string(path.size()));
}

TEST(AbuseTest, IncompleteHeadersGetNoAnswerAndAreClosedAtTheReadTimeout) {
  TestServer server{Echo, ShortTimeouts()};
  for (const char* partial : {"", "GET / HTTP/1.1\r\nHost: h\r\n", "GET / HT"}) {
    SCOPED_TRACE(partial);
    auto [client, err] = Client::Connect(server.Port());
    ASSERT_FALSE(err);
    ASSERT_FALSE(client.Send(partial));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(client.ReadUntilClose(5s), "");
    EXPECT_TRUE(client.PeerClosed());
    EXPECT_LT(std::chrono::steady_clock::now() - start, 4s);
  }
  ExpectServing(server.Port());
}

TEST(AbuseTest, IdleKeepAliveConnectionIsClosedAtTheReadTimeout) {
  TestServer server{Echo, ShortTimeouts()};
  auto [client, err] = Client::Connect(server.Port());
  ASSERT_FALSE(err);
  ASSERT_FALSE(client.Send("GET / HTTP/1.1\r\nHost: h\r\n\r\n"));
  auto [r, read_err] = client.ReadResponse();
  ASSERT_FALSE(read_err);
  EXPECT_TRUE(client.WaitClosed(5s));
}

TEST(AbuseTest, SlowClientIsCutAtTheReadTimeoutWhileOthersAreServed) {
  TestServer server{Echo, ShortTimeouts()};
  auto [slow, err] = Client::Connect(server.Port());
  ASSERT_FALSE(err);
  const std::string request = "GET /slow HTTP/1.1\r\nHost: h\r\nX-Padding: abcdefghijklmnopqrstuvwxyz\r\n\r\n";
  std::string received;
  std::size_t sent = 0;
  for (; sent < request.size() && !slow.PeerClosed(); ++sent) {
    if (slow.Send(request.substr(sent, 1))) break;
    received += slow.ReadUntilClose(100ms);  // the pause between bytes
    if (sent == 2) ExpectServing(server.Port());
  }
  if (!slow.PeerClosed()) received += slow.ReadUntilClose(2s);
  EXPECT_TRUE(slow.PeerClosed());
  EXPECT_EQ(received, "");
  EXPECT_LT(sent, request.size());  // cut before the request was complete
  ExpectServing(server.Port());
}

TEST(AbuseTest, ClientThatNeverReadsIsEndedByTheWriteTimeout) {
  std::promise<std::string> failure;
  auto failed = failure.get_future();
  std::atomic<bool> reported{false};
  TestServer server{
      [&](http::ResponseWriter& w, http::Request& r) -> boost::asio::awaitable<void> {
        if (r.path != "/flood") {
          (void)w.Write("ok");
          co_return;
        }
        const std::string piece(64 * 1024, 'f');
        for (int i = 0; i < 1024; ++i) {  // 64 MiB at most
          errors::Error err = w.Write(piece);
          if (!err) err = co_await w.Flush();  // keeps pace with the client
          if (err) {
            if (!reported.exchange(true)) failure.set_value(err.Text());
            co_return;
          }
        }
        if (!reported.exchange(true)) failure.set_value("");
      },
      ShortTimeouts()};
  auto [client, err] = Client::Connect(server.Port());
  ASSERT_FALSE(err);
  ASSERT_FALSE(client.Send("GET /flood HTTP/1.1\r\nHost: h\r\n\r\n"));
  ASSERT_EQ(failed.wait_for(10s), std::future_status::ready);
  const std::string text = failed.get();
  EXPECT_NE(text.find("i/o timeout"), std::string::npos) << text;
  EXPECT_TRUE(text.starts_with("write tcp 127.0.0.1:")) << text;
  ExpectServing(server.Port());
}

// A child process holds the idle connections, so that the server's ends and
// the clients' ends do not share one descriptor limit.
class IdleCrowd final {
 public:
  IdleCrowd(int connections) {
    int to_child[2], from_child[2];
    if (pipe(to_child) != 0 || pipe(from_child) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(to_child[1]);
      close(from_child[0]);
      RunChild(connections, to_child[0], from_child[1]);
    }
    close(to_child[0]);
    close(from_child[1]);
    to_child_ = to_child[1];
    from_child_ = from_child[0];
  }
  ~IdleCrowd() {
    if (to_child_ >= 0) close(to_child_);  // the child's cue to exit
    if (from_child_ >= 0) close(from_child_);
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
  }

  // Tells the child the port; returns how many connections it opened.
  int Open(uint16_t port, std::chrono::milliseconds within) {
    if (write(to_child_, &port, sizeof port) != sizeof port) return -1;
    pollfd p{from_child_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(within.count())) != 1) return -1;
    int opened = -1;
    if (read(from_child_, &opened, sizeof opened) != sizeof opened) return -1;
    return opened;
  }

 private:
  [[noreturn]] static void RunChild(int connections, int in, int out) {
    alarm(120);  // never outlive a stuck test
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
    uint16_t port = 0;
    if (read(in, &port, sizeof port) != sizeof port) _exit(1);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int opened = 0;
    for (int i = 0; i < connections; ++i) {
      const int fd = socket(AF_INET, SOCK_STREAM, 0);
      if (fd < 0) break;
      if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) break;
      ++opened;
    }
    if (write(out, &opened, sizeof opened) != sizeof opened) _exit(1);
    char byte;
    while (read(in, &byte, 1) > 0) {
    }
    _exit(0);
  }

  pid_t pid_ = -1;
  int to_child_ = -1;
  int from_child_ = -1;
};

// Raises this process's soft descriptor limit to its hard one while it
// lives: the usual soft limit of 1,024 is far below what a crowd needs.
class RaisedDescriptorLimit {
 public:
  RaisedDescriptorLimit() {
    getrlimit(RLIMIT_NOFILE, &original_);
    rlimit raised = original_;
    raised.rlim_cur = raised.rlim_max;
    setrlimit(RLIMIT_NOFILE, &raised);
  }
  ~RaisedDescriptorLimit() { setrlimit(RLIMIT_NOFILE, &original_); }
  RaisedDescriptorLimit(const RaisedDescriptorLimit&) = delete;
  RaisedDescriptorLimit& operator=(const RaisedDescriptorLimit&) = delete;

  static rlim_t Soft() {
    rlimit now{};
    getrlimit(RLIMIT_NOFILE, &now);
    return now.rlim_cur;
  }

 private:
  rlimit original_{};
};

TEST(AbuseTest, TenThousandIdleConnectionsDoNotDelayOthers) {
  constexpr int kIdle = 10'000;
  // The server side holds a descriptor per idle client, beside its own.
  const RaisedDescriptorLimit raised;
  ASSERT_GE(RaisedDescriptorLimit::Soft(), static_cast<rlim_t>(kIdle + 1'000))
      << "the hard open-files limit is too low for this test";
  IdleCrowd crowd(kIdle);  // forked before the server starts its threads
  http::ServerOptions options;
  options.read_timeout = 60s;  // keep the crowd idle, not timed out
  TestServer server{Echo, options};
  const int baseline = httptest::OpenDescriptors();
  ASSERT_EQ(crowd.Open(server.Port(), 60s), kIdle);
  // The server holds them all ...
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (httptest::OpenDescriptors() < baseline + kIdle && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_GE(httptest::OpenDescriptors(), baseline + kIdle);
  // ... and still answers a newcomer, on each of several connections.
  for (int i = 0; i < 20; ++i) {
    auto [client, err] = Client::Connect(server.Port(), 5s);
    ASSERT_FALSE(err) << err.Text();
    ASSERT_FALSE(client.Send("GET /x HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n"));
    auto [r, read_err] = client.ReadResponse();
    ASSERT_FALSE(read_err) << read_err.Text();
    EXPECT_EQ(r.status, 200);
  }
}

// A server in a child process whose descriptor limit is tiny: accepting
// fails with EMFILE until clients leave, and then it serves again.
TEST(AbuseTest, AcceptFailuresDoNotEndTheServer) {
  int port_pipe[2];
  ASSERT_EQ(pipe(port_pipe), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    alarm(60);
    close(port_pipe[0]);
    if (const int null = open("/dev/null", O_WRONLY); null >= 0) dup2(null, STDERR_FILENO);  // retry notes
    // The retry notes' writer runs once while descriptors are to be had:
    // the sanitizers' checks of its first calls open some of their own.
    logging::Stderr().Write("retry notes follow\n");
    (void)logging::Stderr().Flush(5s);
    // Hard limit too, so that nothing can raise the soft one again.
    rlimit limit{static_cast<rlim_t>(httptest::OpenDescriptors() + 24),
                 static_cast<rlim_t>(httptest::OpenDescriptors() + 24)};
    setrlimit(RLIMIT_NOFILE, &limit);
    http::ServerOptions options;
    options.loops = 1;
    http::Server server(options, Echo);
    if (server.Listen("127.0.0.1:0")) _exit(1);
    const uint16_t port = server.Port();
    if (write(port_pipe[1], &port, sizeof port) != sizeof port) _exit(1);
    _exit(server.Serve() ? 1 : 0);
  }
  close(port_pipe[1]);
  uint16_t port = 0;
  ASSERT_EQ(read(port_pipe[0], &port, sizeof port), static_cast<ssize_t>(sizeof port));
  close(port_pipe[0]);
  {
    std::vector<Client> crowd;
    for (int i = 0; i < 60; ++i) {
      auto [client, err] = Client::Connect(port);
      if (err) break;  // the backlog is full too
      crowd.push_back(std::move(client));
    }
    EXPECT_GT(crowd.size(), 30u);
    std::this_thread::sleep_for(200ms);  // the server runs out of descriptors
  }
  auto [r, err] = testsupport::Get(port, "/after");
  EXPECT_FALSE(err) << err.Text();
  EXPECT_EQ(r.status, 200);
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

// Mangled variants of a valid request, a fixed seed so any failure repeats:
// each connection ends with an answer or a close, never a crash or a hang.
TEST(AbuseTest, MangledRequestsNeverBreakTheServer) {
  TestServer server{Echo, ShortTimeouts()};
  const int baseline = httptest::OpenDescriptors();
  const std::string valid =
      "POST /a%20b/c?x=1 HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n"
      "Connection: keep-alive\r\n\r\n5\r\nhello\r\n0\r\n\r\nGET / HTTP/1.1\r\nHost: h\r\n\r\n";
  std::mt19937 random(20240101);
  auto pick = [&random](std::size_t n) { return static_cast<std::size_t>(random() % n); };
  for (int i = 0; i < 300; ++i) {
    std::string raw = valid;
    for (int edits = 1 + static_cast<int>(pick(4)); edits > 0; --edits) {
      const std::size_t at = pick(raw.size());
      switch (pick(4)) {
        case 0: raw[at] = static_cast<char>(random()); break;
        case 1: raw.insert(at, 1, static_cast<char>(random())); break;
        case 2: raw.erase(at, 1 + pick(8)); break;
        default: raw.insert(at, raw.substr(pick(raw.size()), 1 + pick(40))); break;
      }
      if (raw.empty()) raw = "\r\n";
    }
    SCOPED_TRACE(testing::PrintToString(raw));
    auto [client, err] = Client::Connect(server.Port());
    ASSERT_FALSE(err);
    (void)client.Send(raw);
    client.ShutdownWrite();
    (void)client.ReadUntilClose(3s);
    ASSERT_TRUE(client.PeerClosed());
  }
  ExpectServing(server.Port());
  EXPECT_TRUE(httptest::DescriptorsDropTo(baseline, 5s));
}

TEST(AbuseTest, ClosedIdleConnectionsAreReleased) {
  TestServer server{Echo};
  const int baseline = httptest::OpenDescriptors();
  {
    std::vector<Client> clients;
    for (int i = 0; i < 200; ++i) {
      auto [client, err] = Client::Connect(server.Port());
      ASSERT_FALSE(err);
      if (i % 2 == 0) {
        ASSERT_FALSE(client.Send("GET / HTTP/1.1\r\nHost: h\r\n\r\n"));
      }
      clients.push_back(std::move(client));
    }
    for (int i = 0; i < 200; i += 2) {
      auto [r, err] = clients[i].ReadResponse();
      ASSERT_FALSE(err);
    }
  }
  EXPECT_TRUE(httptest::DescriptorsDropTo(baseline, 5s)) << httptest::OpenDescriptors() << " vs " << baseline;
}

}  // namespace

namespace {

// Past the process's bound on bytes held for clients, connections whose
// clients take nothing are closed, on whichever loop they are, while clients
// that read keep getting whole pages.
TEST(AbuseTest, NonReadersPastTheHeldBoundAreClosedWhileReadersGetWholePages) {
  const std::string page(8 << 20, 'p');
  http::ServerOptions options;
  options.max_held_total_bytes = 16 << 20;
  TestServer server{[&page](http::ResponseWriter& w, http::Request&) -> boost::asio::awaitable<void> {
                      (void)w.Write(page);
                      co_return;
                    },
                    options};
  constexpr int kStalled = 12;  // about 70 MB held, were none closed
  std::vector<Client> stalled;
  for (int i = 0; i < kStalled; ++i) {
    auto [client, err] = Client::Connect(server.Port());
    ASSERT_FALSE(err) << err.Text();
    ASSERT_FALSE(client.Send("GET /big HTTP/1.1\r\nHost: h\r\n\r\n"));
    stalled.push_back(std::move(client));
  }
  std::this_thread::sleep_for(1500ms);  // long enough to count as not reading
  for (int i = 0; i < 3; ++i) {
    auto [r, err] = testsupport::Get(server.Port(), "/big");
    ASSERT_FALSE(err) << err.Text();
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body.size(), page.size());
  }
  int cut = 0;
  for (Client& client : stalled) {
    if (client.ReadUntilClose(1s).size() < page.size()) ++cut;
  }
  EXPECT_GE(cut, kStalled / 2) << cut << " of " << kStalled << " closed";
}

}  // namespace
