// Requests that wait, clients that do not read, and the orderly stop: none of
// them may hold up another client's request.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include "http/http.h"
#include "support/http_client.h"
#include "test_server.h"

namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using httptest::TestServer;
using testsupport::Client;
using Clock = std::chrono::steady_clock;

// Suspends the calling coroutine on a timer of its own executor, so the loop thread goes on
// serving other connections while a handler waits. A blocking std::this_thread::sleep_for here
// would hold the loop and defeat the tests.
asio::awaitable<void> Sleep(std::chrono::milliseconds how_long) {
  asio::steady_timer timer(co_await asio::this_coro::executor, how_long);
  // redirect_error stores the outcome here instead of throwing, so a cancelled wait simply resumes
  // the handler.
  boost::system::error_code ec;
  co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
}

// HTTP/1.1 without a Connection header leaves the connection open after the answer, which the
// tests of idle connections rely on.
std::string Get(std::string_view target) {
  return "GET " + std::string(target) + " HTTP/1.1\r\nHost: h\r\n\r\n";
}

// Gets `target` on a fresh connection; how long the answer took, or a
// minute when there was none.
Clock::duration TimeGet(uint16_t port, std::string_view target, int expected_status = 200) {
  const auto start = Clock::now();
  auto [r, err] = testsupport::Get(port, target);
  EXPECT_FALSE(err) << err.Text();
  EXPECT_EQ(r.status, expected_status);
  // A failed request counts as a minute, so the callers' two-second limit fails as well and no
  // quick error passes for a quick answer.
  return err ? Clock::duration(1min) : Clock::now() - start;
}

// Polls a counter that handlers raise on the server's threads until it is at least `value`. The
// deadline is looked at only when the counter is still short, so a value reached late in the last
// sleep counts as success.
bool WaitFor(const std::atomic<int>& counter, int value, std::chrono::milliseconds within) {
  const auto deadline = Clock::now() + within;
  while (counter.load() < value) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

TEST(WaitingTest, HandlersAwaitingTimersDelayNoOtherRequest) {
  constexpr int kWaiting = 200;
  // Declared before the server because the handler holds a reference to it: locals are destroyed
  // in reverse, so the serving thread is joined before the counter goes away.
  std::atomic<int> waiting{0};
  TestServer server{[&](http::ResponseWriter& w, http::Request& r) -> asio::awaitable<void> {
    if (r.path == "/wait") {
      // Counted before the wait, so the test can tell when all the handlers are in progress at
      // once.
      ++waiting;
      co_await Sleep(60s);
    }
    (void)w.Write("ok");
  }};
  // Keeps the connections open while the other requests are timed; a client destroyed at the end
  // of its round would take its waiting request with it.
  std::vector<Client> clients;
  for (int i = 0; i < kWaiting; ++i) {
    auto [client, err] = Client::Connect(server.Port());
    ASSERT_FALSE(err) << err.Text();
    ASSERT_FALSE(client.Send(Get("/wait")));
    clients.push_back(std::move(client));
  }
  ASSERT_TRUE(WaitFor(waiting, kWaiting, 10s)) << waiting.load() << " handlers started";
  // The waiting handlers sleep for 60 seconds, so a request queued behind even one of them would
  // miss the two-second limit by far.
  for (int i = 0; i < 20; ++i) EXPECT_LT(TimeGet(server.Port(), "/now"), 2s);
}

TEST(WaitingTest, ClientsThatStopReadingDelayNoOtherRequest) {
  constexpr int kNonReaders = 70;
  constexpr std::size_t kBigBody = 2 << 20;
  std::atomic<int> written{0};
  TestServer server{[&](http::ResponseWriter& w, http::Request& r) -> asio::awaitable<void> {
    if (r.path == "/big") {
      const std::string piece(16 * 1024, 'b');
      // 2 MiB in pieces of 16 KiB is exactly 128 writes, so the body has kBigBody bytes with no
      // remainder; the size check at the end depends on that.
      for (std::size_t sent = 0; sent < kBigBody; sent += piece.size()) {
        if (w.Write(piece)) break;
      }
      // Reached while the client has read nothing, so Write must take the data without waiting for
      // the peer. A handler whose write failed is counted too: the counter tells of finished
      // handlers, not of whole bodies.
      ++written;
      co_return;
    }
    (void)w.Write("small");
  }};
  std::vector<Client> stalled;
  for (int i = 0; i < kNonReaders; ++i) {
    auto [client, err] = Client::Connect(server.Port());
    ASSERT_FALSE(err) << err.Text();
    ASSERT_FALSE(client.Send(Get("/big")));
    stalled.push_back(std::move(client));
  }
  ASSERT_TRUE(WaitFor(written, kNonReaders, 10s)) << written.load() << " bodies written";
  for (int i = 0; i < 20; ++i) EXPECT_LT(TimeGet(server.Port(), "/small"), 2s);
  // A client that reads still gets the whole big body meanwhile.
  auto [r, err] = testsupport::Get(server.Port(), "/big");
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(r.body.size(), kBigBody);
}

TEST(WaitingTest, WritingPastTheBoundForAClientThatDoesNotReadClosesItsConnection) {
  std::promise<std::string> failure;
  auto failed = failure.get_future();
  http::ServerOptions options;
  // 1 << 20 is 1048576, the number the error text must name below.
  options.max_held_response_bytes = 1 << 20;
  TestServer server{[&](http::ResponseWriter& w, http::Request& r) -> asio::awaitable<void> {
                      if (r.path != "/huge") {
                        (void)w.Write("ok");
                        co_return;
                      }
                      const std::string piece(64 * 1024, 'h');
                      // Sixteen pieces already make up the 1 MiB bound, but the kernel's socket
                      // buffers take some of them, so the piece that fails is not fixed. 64 MiB
                      // leaves ample room for the bound to be hit.
                      for (int i = 0; i < 1024; ++i) {  // 64 MiB at most
                        if (errors::Error err = w.Write(piece)) {
                          // A promise takes one value and throws on a second, so this branch must
                          // return before reaching the set_value after the loop.
                          failure.set_value(err.Text());
                          EXPECT_EQ(w.Write("more").Text(), err.Text());  // and so on
                          co_return;
                        }
                      }
                      // No write failed: the empty text ends the test's wait at once and fails its
                      // check of the prefix.
                      failure.set_value("");
                    },
                    options};
  auto [client, err] = Client::Connect(server.Port());
  ASSERT_FALSE(err);
  ASSERT_FALSE(client.Send(Get("/huge")));
  // The bounded wait comes first because get() alone would block forever if the handler never
  // reported.
  ASSERT_EQ(failed.wait_for(10s), std::future_status::ready);
  const std::string text = failed.get();
  EXPECT_TRUE(text.starts_with("write tcp 127.0.0.1:")) << text;
  EXPECT_NE(text.find("more than 1048576 unsent bytes"), std::string::npos) << text;
  (void)client.ReadUntilClose(5s);
  // What was already sent has been read away by now, so the end of the stream is what the client
  // meets next.
  EXPECT_TRUE(client.PeerClosed());
  EXPECT_LT(TimeGet(server.Port(), "/other"), 2s);
}

TEST(WaitingTest, FlushSendsWhatWasWrittenBeforeTheHandlerGoesOn) {
  TestServer server{[](http::ResponseWriter& w, http::Request&) -> asio::awaitable<void> {
    (void)w.Write("first;");
    // A true result is an error from the flush; there is then no point in writing the rest.
    if (co_await w.Flush()) co_return;
    // Longer than the client's first read of 300ms, so that read ends while the second part is
    // still unwritten.
    co_await Sleep(500ms);
    (void)w.Write("second");
  }};
  auto [client, err] = Client::Connect(server.Port());
  ASSERT_FALSE(err);
  // Asks for the close explicitly, so the last ReadUntilClose ends with the response instead of
  // running out its five seconds.
  ASSERT_FALSE(client.Send("GET / HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n"));
  const std::string early = client.ReadUntilClose(300ms);
  // The headers leave before the handler has finished, when the body's length is not yet known,
  // hence chunks instead of a Content-Length.
  EXPECT_NE(early.find("Transfer-Encoding: chunked\r\n"), std::string::npos) << early;
  EXPECT_NE(early.find("first;"), std::string::npos) << early;
  EXPECT_EQ(early.find("second"), std::string::npos) << early;
  const std::string rest = client.ReadUntilClose(5s);
  EXPECT_NE(rest.find("second"), std::string::npos) << rest;
  // The zero-length chunk marks the body as complete; a connection that merely broke off would
  // lack it.
  EXPECT_TRUE(rest.ends_with("0\r\n\r\n")) << rest;
}

TEST(ShutdownTest, IdleConnectionsCloseAtOnceAndRequestsInProgressFinish) {
  std::atomic<int> started{0};
  TestServer server{[&](http::ResponseWriter& w, http::Request& r) -> asio::awaitable<void> {
    if (r.path == "/slow") {
      ++started;
      co_await Sleep(1s);
    }
    (void)w.Write("done " + r.path);
  }};
  auto [idle, idle_err] = Client::Connect(server.Port());
  ASSERT_FALSE(idle_err);
  ASSERT_FALSE(idle.Send(Get("/first")));
  // Taking the whole answer leaves this connection kept alive with no request in progress, one of
  // the three states the stop has to tell apart.
  auto [first, first_err] = idle.ReadResponse();
  ASSERT_FALSE(first_err) << first_err.Text();
  auto [never_asked, never_err] = Client::Connect(server.Port());
  ASSERT_FALSE(never_err);
  auto [busy, busy_err] = Client::Connect(server.Port());
  ASSERT_FALSE(busy_err);
  ASSERT_FALSE(busy.Send(Get("/slow")));
  // The stop must find the handler already running; without this wait the request might not have
  // been read yet.
  ASSERT_TRUE(WaitFor(started, 1, 5s));

  const auto start = Clock::now();
  server.Shutdown(30s);
  EXPECT_TRUE(idle.WaitClosed(2s));
  EXPECT_TRUE(never_asked.WaitClosed(2s));
  bool refused = false;
  // Shutdown may return before the listener is closed, so connecting is tried again until it is
  // refused, within two seconds of the stop.
  while (!refused && Clock::now() - start < 2s) {
    refused = Client::Connect(server.Port(), 200ms).error ? true : false;
    if (!refused) std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(refused) << "still accepting";
  auto [r, err] = busy.ReadResponse();
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "done /slow");
  EXPECT_TRUE(busy.WaitClosed(2s));
  EXPECT_TRUE(server.Served(5s));
  // Far below the grace of 30 seconds: the stop ends when the last request does and does not sit
  // out its grace.
  EXPECT_LT(Clock::now() - start, 10s);
}

// Requests whose connections still sit in the listen backlog when the stop
// comes (the one loop is busy with a long synchronous rendering) were sent
// before it: every one is answered, each closing its connection.
TEST(ShutdownTest, RequestsWaitingInTheBacklogAreAnswered) {
  constexpr int kClients = 8;
  http::ServerOptions one_loop;
  one_loop.loops = 1;
  TestServer server{[](http::ResponseWriter& w, http::Request&) -> asio::awaitable<void> {
                      // Blocks the thread on purpose, where Sleep would free the loop to accept
                      // the other connections.
                      std::this_thread::sleep_for(150ms);  // rendering holds the loop
                      (void)w.Write(std::string(200 * 1024, 'x'));
                      co_return;
                    },
                    one_loop};
  std::vector<Client> clients;
  for (int i = 0; i < kClients; ++i) {
    auto [client, err] = Client::Connect(server.Port());
    ASSERT_FALSE(err) << err.Text();
    ASSERT_FALSE(client.Send(Get("/big")));
    clients.push_back(std::move(client));
  }
  // With 150ms for each answer, about one is done by now and the eight need some 1.2 seconds in
  // all, so the stop comes while requests still wait.
  std::this_thread::sleep_for(200ms);
  server.Shutdown(15s);
  int answered = 0;
  for (Client& client : clients) {
    auto [r, err] = client.ReadResponse();
    EXPECT_FALSE(err) << err.Text();
    if (err) continue;
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body.size(), 200u * 1024);
    answered += r.status == 200 ? 1 : 0;
    // The last one surely waited in the backlog; the first may have been
    // answered before the stop.
    if (&client == &clients.back()) {
      EXPECT_EQ(r.Header("Connection"), "close");
    }
    EXPECT_TRUE(client.WaitClosed(2s));
  }
  EXPECT_EQ(answered, kClients);
  EXPECT_TRUE(server.Served(5s));
}

// A listening socket another process keeps open (a service manager's):
// the server serves on it, and after its stop new connections wait in the
// backlog for the next server instead of being refused.
TEST(HandedSocketTest, ConnectionsWaitForTheNextServer) {
  const int kept = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(kept, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port in `address` is still zero, so the kernel picks a free one; getsockname below reads
  // back which.
  ASSERT_EQ(bind(kept, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(kept, 64), 0);
  socklen_t size = sizeof address;
  ASSERT_EQ(getsockname(kept, reinterpret_cast<sockaddr*>(&address), &size), 0);
  const uint16_t port = ntohs(address.sin_port);
  auto handler = [](http::ResponseWriter& w, http::Request& r) -> asio::awaitable<void> {
    (void)w.Write("served " + r.path);
    // Nothing is awaited here; the co_return is what makes the lambda a coroutine, as its
    // awaitable return type requires.
    co_return;
  };

  {
    http::Server first({}, handler);
    // The duplicate refers to the same listening socket, so closing it leaves `kept` open and the
    // port still listening between the two servers.
    ASSERT_FALSE(first.ListenOn(dup(kept)));
    EXPECT_EQ(first.Port(), port);
    std::thread serving([&first] { (void)first.Serve(); });
    auto [r, err] = testsupport::Get(port, "/first");
    EXPECT_FALSE(err) << err.Text();
    EXPECT_EQ(r.body, "served /first");
    first.Shutdown(5s);
    // Serve runs on `first` by reference, so the thread must end before the block destroys the
    // server.
    serving.join();
  }
  // No server now: the connection is made and its request waits.
  std::future<errors::Result<testsupport::Response>> waiting =
      std::async(std::launch::async, [port] { return testsupport::Get(port, "/waited"); });
  // Gives the request time to connect and be sent while nobody accepts; the kernel completes the
  // connection on the backlog alone.
  std::this_thread::sleep_for(300ms);
  http::Server second({}, handler);
  ASSERT_FALSE(second.ListenOn(kept));
  std::thread serving([&second] { (void)second.Serve(); });
  auto [r, err] = waiting.get();
  EXPECT_FALSE(err) << err.Text();
  EXPECT_EQ(r.body, "served /waited");
  second.Stop();
  serving.join();
}

TEST(HandedSocketTest, ADescriptorThatDoesNotListenIsRefused) {
  const int unbound = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(unbound, 0);
  http::Server server({}, [](http::ResponseWriter&, http::Request&) -> asio::awaitable<void> { co_return; });
  // The socket was neither bound nor put into listening, so it is refused here already, before any
  // Serve, with the descriptor's number in the text.
  EXPECT_EQ(server.ListenOn(unbound).Text(),
            "listen: descriptor " + std::to_string(unbound) + ": not a listening TCP socket");
  close(unbound);
}

TEST(ShutdownTest, TheGraceBoundsHowLongAHandlerMayHoldTheStop) {
  std::atomic<int> started{0};
  TestServer server{[&](http::ResponseWriter& w, http::Request&) -> asio::awaitable<void> {
    ++started;
    co_await Sleep(60s);
    (void)w.Write("too late");
  }};
  auto [client, err] = Client::Connect(server.Port());
  ASSERT_FALSE(err);
  ASSERT_FALSE(client.Send(Get("/forever")));
  ASSERT_TRUE(WaitFor(started, 1, 5s));
  const auto start = Clock::now();
  server.Shutdown(300ms);
  EXPECT_TRUE(server.Served(5s));
  // Shows that the server did wait for the handler instead of cutting it off at once; 250ms
  // instead of 300ms allows for timing slack.
  EXPECT_GE(Clock::now() - start, 250ms);
  // The abandoned handler had written nothing, so the client sees a bare close, with no partial or
  // substitute answer.
  EXPECT_EQ(client.ReadUntilClose(2s), "");
  EXPECT_TRUE(client.PeerClosed());
}

}  // namespace
