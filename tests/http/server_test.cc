#include <atomic>
#include <regex>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "http/http.h"
#include "logging/logging.h"
#include "support/http_client.h"
#include "test_server.h"

namespace {

using namespace std::string_literals;
using httptest::TestServer;
using testsupport::Client;
using testsupport::Response;

constexpr const char* kPlain = "text/plain; charset=utf-8";

std::string Repeat(std::string_view unit, std::size_t bytes) {
  std::string out;
  out.reserve(bytes);
  while (out.size() < bytes) out.append(unit.substr(0, std::min(unit.size(), bytes - out.size())));
  return out;
}

// Answers by the first path segment, so one server covers many cases.
boost::asio::awaitable<void> Routes(http::ResponseWriter& w, http::Request& r) {
  const std::string& p = r.path;
  if (p == "*") {
    (void)w.Write("handler saw *");
  } else if (p.starts_with("/echo")) {
    w.Header().Set("Content-Type", kPlain);
    std::string out = "method=" + r.method + "\npath=" + r.path + "\nraw_path=" + r.raw_path +
                      "\nraw_query=" + r.raw_query + "\ntarget=" + r.target +
                      "\nversion=" + std::to_string(r.version) +
                      "\nhost=" + std::string(r.headers.Get("Host")) + "\n";
    (void)w.Write(out);
  } else if (p == "/html") {
    (void)w.Write("\n  <!DOCTYPE html><html><body>hi</body></html>");
  } else if (p.starts_with("/big/")) {
    // /big/N writes N bytes in pieces of 1000.
    const std::size_t n = std::stoul(p.substr(5));
    const std::string body = Repeat("0123456789", n);
    for (std::size_t at = 0; at < n; at += 1000) {
      if (w.Write(std::string_view(body).substr(at, 1000))) co_return;
    }
  } else if (p.starts_with("/short/")) {
    // /short/D/N declares a Content-Length of D and writes N bytes.
    const std::size_t slash = p.find('/', 7);
    w.Header().Set("Content-Length", p.substr(7, slash - 7));
    (void)w.Write(Repeat("0123456789", std::stoul(p.substr(slash + 1))));
  } else if (p.starts_with("/status/")) {
    w.WriteHeader(std::stoi(p.substr(8)));
  } else if (p == "/error") {
    w.Header().Set("Content-Length", "99");
    http::Error(w, "teapot here", 418);
  } else if (p == "/superfluous") {
    (void)w.Write("first");
    w.WriteHeader(500);
    (void)w.Write(" second");
  } else if (p == "/typed") {
    w.Header().Set("Content-Type", "application/json");
    w.Header().Add("X-Multi", "1");
    w.Header().Add("X-Multi", "2");
    (void)w.Write("<html>not really</html>");
  } else if (p == "/late-header") {
    (void)w.Write("body");
    w.Header().Set("X-Late", "ignored");
  } else if (p == "/throw") {
    (void)w.Write("partial");
    throw std::runtime_error("boom");
  } else if (p == "/throw-late") {
    const std::string big(300 * 1024, 'x');
    (void)w.Write(big);
    throw std::runtime_error("late boom");
  } else if (p == "/close") {
    w.Header().Set("Connection", "close");
    (void)w.Write("bye");
  }
  co_return;
}

class ServerTest : public testing::Test {
 protected:
  TestServer server_{Routes};

  Response Do(std::string_view raw, bool head = false) {
    auto [response, err] = testsupport::RoundTrip(server_.Port(), raw, head);
    EXPECT_FALSE(err) << err.Text() << " for " << raw;
    return response;
  }
  Response Get(std::string_view target) {
    auto [response, err] = testsupport::Get(server_.Port(), target);
    EXPECT_FALSE(err) << err.Text() << " for " << target;
    return response;
  }
};

TEST(ListenTest, AddressInUseNamesTheCallAndTheCause) {
  TestServer first{Routes};
  http::Server second({}, Routes);
  const std::string address = "127.0.0.1:" + std::to_string(first.Port());
  const errors::Error err = second.Listen(address);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text(), "listen tcp " + address + ": bind: address already in use");
}

TEST(ListenTest, MalformedAddresses) {
  struct Case {
    const char* address;
    const char* error;
  };
  for (const Case& c : {Case{"127.0.0.1", "listen tcp: address 127.0.0.1: missing port in address"},
                        Case{"127.0.0.1:http-alt", "listen tcp: lookup tcp/http-alt: unknown port"},
                        Case{"127.0.0.1:70000", "listen tcp: lookup tcp/70000: unknown port"}}) {
    http::Server server({}, Routes);
    EXPECT_EQ(server.Listen(c.address).Text(), c.error) << c.address;
  }
}

TEST(ListenTest, ListenAndServeReportsTheListenError) {
  TestServer first{Routes};
  const std::string address = "127.0.0.1:" + std::to_string(first.Port());
  const errors::Error err = http::ListenAndServe(address, {}, Routes);
  EXPECT_EQ(err.Text(), "listen tcp " + address + ": bind: address already in use");
}

TEST_F(ServerTest, SmallPageHasLengthDateAndSniffedType) {
  const Response r = Get("/html");
  EXPECT_EQ(r.version, "HTTP/1.1");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.reason, "OK");
  EXPECT_EQ(r.Header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(r.Header("Content-Length"), std::to_string(r.body.size()));
  EXPECT_FALSE(r.chunked);
  EXPECT_EQ(r.body, "\n  <!DOCTYPE html><html><body>hi</body></html>");
  const std::regex imf_fixdate(
      R"((Mon|Tue|Wed|Thu|Fri|Sat|Sun), \d\d (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) \d{4} \d\d:\d\d:\d\d GMT)");
  EXPECT_TRUE(std::regex_match(std::string(r.Header("Date")), imf_fixdate)) << r.Header("Date");
}

TEST_F(ServerTest, HandlerHeadersAndContentTypeAreKept) {
  const Response r = Get("/typed");
  EXPECT_EQ(r.Header("Content-Type"), "application/json");
  EXPECT_EQ(r.HeaderCount("X-Multi"), 2u);
  EXPECT_EQ(r.HeaderCount("Content-Type"), 1u);
}

TEST_F(ServerTest, HeadersChangedAfterTheFirstWriteAreIgnored) {
  const Response r = Get("/late-header");
  EXPECT_EQ(r.body, "body");
  EXPECT_EQ(r.HeaderCount("X-Late"), 0u);
}

TEST_F(ServerTest, RequestTargetIsSplitAndDecoded) {
  struct Case {
    const char* target;
    const char* path;
    const char* raw_path;
    const char* raw_query;
  };
  for (const Case& c : {
           Case{"/echo", "/echo", "/echo", ""},
           Case{"/echo/a%20b?x=1&y=%41", "/echo/a b", "/echo/a%20b", "x=1&y=%41"},
           Case{"/echo/a%2Fb", "/echo/a/b", "/echo/a%2Fb", ""},
           Case{"/echo/%c5%a1?", "/echo/\xc5\xa1", "/echo/%c5%a1", ""},
           Case{"/echo/a+b?q=a+b", "/echo/a+b", "/echo/a+b", "q=a+b"},
           Case{"http://example.com/echo/x?q", "/echo/x", "/echo/x", "q"},
       }) {
    const Response r = Get(c.target);
    EXPECT_EQ(r.status, 200) << c.target;
    EXPECT_NE(r.body.find(std::string("\npath=") + c.path + "\n"), std::string::npos) << r.body;
    EXPECT_NE(r.body.find(std::string("\nraw_path=") + c.raw_path + "\n"), std::string::npos) << r.body;
    EXPECT_NE(r.body.find(std::string("\nraw_query=") + c.raw_query + "\n"), std::string::npos) << r.body;
    EXPECT_NE(r.body.find(std::string("\ntarget=") + c.target + "\n"), std::string::npos) << r.body;
  }
}

// The server's own answers: plain text, no trailing newline, then the close.
void ExpectRefusal(Client& client, int status, std::string_view body) {
  auto [r, err] = client.ReadResponse();
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(r.status, status);
  EXPECT_EQ(r.Header("Content-Type"), kPlain);
  EXPECT_EQ(r.Header("Connection"), "close");
  EXPECT_EQ(r.body, body);
  EXPECT_TRUE(client.WaitClosed(std::chrono::seconds(5)));
}

TEST_F(ServerTest, BadRequestsAreRefusedBeforeAnyHandler) {
  struct Case {
    std::string raw;
    int status;
    const char* body;
  };
  const Case cases[] = {
      {"GET /echo/%zz HTTP/1.1\r\nHost: h\r\n\r\n", 400, "400 Bad Request"},
      {"GET /echo/%4 HTTP/1.1\r\nHost: h\r\n\r\n", 400, "400 Bad Request"},
      {"GET /echo/% HTTP/1.1\r\nHost: h\r\n\r\n", 400, "400 Bad Request"},
      {"GET echo HTTP/1.1\r\nHost: h\r\n\r\n", 400, "400 Bad Request"},
      {"GET /echo HTTP/1.1\r\n\r\n", 400, "400 Bad Request: missing required Host header"},
      {"GET /echo HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", 400, "400 Bad Request: too many Host headers"},
      {"hello\r\n\r\n", 400, "400 Bad Request"},
      {"GET /echo HTTP/1.1\r\nHost h\r\n\r\n", 400, "400 Bad Request"},
      {"GET /echo HTTP/1.1\r\nHost: h\r\nContent-Length: x\r\n\r\n", 400, "400 Bad Request"},
      {"GET /echo HTTP/2.0\r\nHost: h\r\n\r\n", 505,
       "505 HTTP Version Not Supported: unsupported protocol version"},
      {"GET /ec\0ho HTTP/1.1\r\nHost: h\r\n\r\n"s, 400, "400 Bad Request"},
      {"GET /echo HTTP/1.1\r\nHost: h\r\nX-A: a\0b\r\n\r\n"s, 400, "400 Bad Request"},
      // A Host continued on a second line, or with a byte no host has.
      {"GET /echo HTTP/1.1\r\nHost: h\r\n x\r\n\r\n", 400, "400 Bad Request: malformed Host header"},
      {"GET /echo HTTP/1.1\nHost: h\n\tx\n\n", 400, "400 Bad Request: malformed Host header"},
      {"GET /echo HTTP/1.1\r\nHost: a b\r\n\r\n", 400, "400 Bad Request: malformed Host header"},
      {"GET /echo HTTP/1.1\r\nHost: h<x>\r\n\r\n", 400, "400 Bad Request: malformed Host header"},
      {"GET /echo HTTP/1.0\r\nHost: a/b\r\n\r\n", 400, "400 Bad Request: malformed Host header"},
      // Kept on purpose: a length and a transfer coding together are refused.
      {"POST /echo HTTP/1.1\r\nHost: h\r\nContent-Length: 1\r\nTransfer-Encoding: chunked\r\n\r\n", 400,
       "400 Bad Request"},
      // Kept on purpose: the HTTP/2 connection preface names version 2.
      {"PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n", 505, "505 HTTP Version Not Supported: unsupported protocol version"},
      {"GET /echo HTTP/0.9\r\nHost: h\r\n\r\n", 505,
       "505 HTTP Version Not Supported: unsupported protocol version"},
      {"\r\nGET /echo HTTP/1.1\r\nHost: h\r\n\r\n", 400, "400 Bad Request"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.raw);
    auto [client, err] = Client::Connect(server_.Port());
    ASSERT_FALSE(err) << err.Text();
    ASSERT_FALSE(client.Send(c.raw));
    ExpectRefusal(client, c.status, c.body);
  }
  EXPECT_EQ(Get("/echo").status, 200);  // still serving
}

// Forms the grammar lets a server accept, answered as their strict forms are.
TEST_F(ServerTest, LenientRequestFormsAreServed) {
  struct Case {
    const char* name;
    std::string raw;
    const char* body_has;
  };
  const Case cases[] = {
      {"bare LF line ends", "GET /echo/lf HTTP/1.1\nHost: h\nConnection: close\n\n", "path=/echo/lf\nraw_path"},
      {"bare LF after the request line only", "GET /echo/mixed HTTP/1.1\nHost: h\r\nConnection: close\r\n\r\n",
       "path=/echo/mixed\n"},
      {"bare LF ending the head", "GET /echo/end HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\n",
       "path=/echo/end\n"},
      {"HTTP/1.2", "GET /echo HTTP/1.2\r\nHost: h\r\nConnection: close\r\n\r\n", "version=11\n"},
      {"HTTP/1.9 with bare LF", "GET /echo HTTP/1.9\nHost: h\nConnection: close\n\n", "version=11\n"},
      {"a Host with port and IPv6 literal", "GET /echo HTTP/1.1\r\nHost: [::1]:8080\r\nConnection: close\r\n\r\n",
       "host=[::1]:8080\n"},
      {"other fields may fold", "GET /echo HTTP/1.1\r\nHost: h\r\nX-Long: a\r\n b\r\nConnection: close\r\n\r\n",
       "host=h\n"},
      {"a star target for another method reaches the handler", "GET * HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n",
       "handler saw *"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Response r = Do(c.raw);
    EXPECT_EQ(r.version, "HTTP/1.1");
    EXPECT_EQ(r.status, 200);
    EXPECT_NE(r.body.find(c.body_has), std::string::npos) << r.body;
  }
}

TEST_F(ServerTest, OptionsStarIsAnsweredByTheServer) {
  auto [client, err] = Client::Connect(server_.Port());
  ASSERT_FALSE(err);
  ASSERT_FALSE(client.Send("OPTIONS * HTTP/1.1\r\nHost: h\r\n\r\nOPTIONS * HTTP/1.1\nHost: h\n\n"));
  for (int i = 0; i < 2; ++i) {
    auto [r, read_err] = client.ReadResponse();
    ASSERT_FALSE(read_err) << read_err.Text();
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.Header("Content-Length"), "0");
    EXPECT_EQ(r.HeaderCount("Content-Type"), 0u);
    EXPECT_EQ(r.body, "");
    EXPECT_TRUE(r.Header("Connection").empty());  // the connection stays open
  }
  ASSERT_FALSE(client.Send("GET /echo/after HTTP/1.1\nHost: h\n\n"));
  auto [r, read_err] = client.ReadResponse();
  ASSERT_FALSE(read_err) << read_err.Text();
  EXPECT_NE(r.body.find("path=/echo/after\n"), std::string::npos);
}

TEST_F(ServerTest, Http10NeedsNoHostAndClosesUnlessAskedToKeepAlive) {
  {
    auto [client, err] = Client::Connect(server_.Port());
    ASSERT_FALSE(err);
    ASSERT_FALSE(client.Send("GET /echo HTTP/1.0\r\n\r\n"));
    auto [r, read_err] = client.ReadResponse();
    ASSERT_FALSE(read_err) << read_err.Text();
    EXPECT_EQ(r.status, 200);
    EXPECT_NE(r.body.find("version=10\n"), std::string::npos);
    EXPECT_EQ(r.Header("Connection"), "close");  // kept on purpose, though HTTP/1.0 closes anyway
    EXPECT_TRUE(client.WaitClosed(std::chrono::seconds(5)));
  }
  {
    auto [client, err] = Client::Connect(server_.Port());
    ASSERT_FALSE(err);
    for (int i = 0; i < 2; ++i) {
      ASSERT_FALSE(client.Send("GET /echo HTTP/1.0\r\nConnection: keep-alive\r\n\r\n"));
      auto [r, read_err] = client.ReadResponse();
      ASSERT_FALSE(read_err) << read_err.Text();
      EXPECT_EQ(r.Header("Connection"), "keep-alive");
      EXPECT_FALSE(r.Header("Content-Length").empty());
    }
  }
}

TEST_F(ServerTest, KeepAliveAndPipelinedRequestsAreAnsweredInOrder) {
  auto [client, err] = Client::Connect(server_.Port());
  ASSERT_FALSE(err);
  std::string pipelined;
  for (int i = 0; i < 5; ++i) {
    pipelined += "GET /echo/" + std::to_string(i) + " HTTP/1.1\r\nHost: h\r\n\r\n";
  }
  ASSERT_FALSE(client.Send(pipelined));
  for (int i = 0; i < 5; ++i) {
    auto [r, read_err] = client.ReadResponse();
    ASSERT_FALSE(read_err) << read_err.Text();
    EXPECT_NE(r.body.find("path=/echo/" + std::to_string(i) + "\n"), std::string::npos) << r.body;
    EXPECT_TRUE(r.Header("Connection").empty());
  }
  // Still open for more.
  ASSERT_FALSE(client.Send("GET /echo/last HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n"));
  auto [r, read_err] = client.ReadResponse();
  ASSERT_FALSE(read_err);
  EXPECT_EQ(r.Header("Connection"), "close");
  EXPECT_TRUE(client.WaitClosed(std::chrono::seconds(5)));
}

TEST_F(ServerTest, HandlerAskingForCloseEndsTheConnection) {
  auto [client, err] = Client::Connect(server_.Port());
  ASSERT_FALSE(err);
  ASSERT_FALSE(client.Send("GET /close HTTP/1.1\r\nHost: h\r\n\r\n"));
  auto [r, read_err] = client.ReadResponse();
  ASSERT_FALSE(read_err);
  EXPECT_EQ(r.body, "bye");
  EXPECT_TRUE(client.WaitClosed(std::chrono::seconds(5)));
}

// A client waits for the bytes a Content-Length promised: when the handler
// wrote fewer, only the close tells it the response is over, and a request
// pipelined behind it must get no answer on this connection.
TEST_F(ServerTest, BodyShorterThanItsContentLengthEndsTheConnection) {
  struct Case {
    std::string method;
    std::size_t declared;
    std::size_t written;
    bool closes;
    bool head_says_close;  // false once the head went out before the body ended
  };
  const Case cases[] = {
      {"GET", 10, 5, true, true},
      {"GET", 10, 0, true, true},
      {"GET", 300000, 200000, true, false},  // streamed
      {"GET", 10, 10, false, false},
      {"HEAD", 10, 5, false, false},  // no body is sent, so nothing is missing
  };
  for (const Case& c : cases) {
    const std::string target = "/short/" + std::to_string(c.declared) + "/" + std::to_string(c.written);
    SCOPED_TRACE(c.method + " " + target);
    auto [client, err] = Client::Connect(server_.Port());
    ASSERT_FALSE(err);
    ASSERT_FALSE(client.Send(c.method + " " + target + " HTTP/1.1\r\nHost: h\r\n\r\n" +
                             "GET /echo/next HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n"));
    const std::string received = client.ReadUntilClose(std::chrono::seconds(5));
    EXPECT_TRUE(client.PeerClosed());
    const std::size_t head_end = received.find("\r\n\r\n");
    ASSERT_NE(head_end, std::string::npos) << received;
    const std::string head = received.substr(0, head_end);
    EXPECT_NE(head.find("Content-Length: " + std::to_string(c.declared) + "\r\n"), std::string::npos) << head;
    const std::string rest = received.substr(head_end + 4);
    EXPECT_EQ(head.find("\r\nConnection: close") != std::string::npos, c.head_says_close) << head;
    if (c.closes) {
      EXPECT_EQ(rest, Repeat("0123456789", c.written));
    } else {
      const std::string body = c.method == "HEAD" ? "" : Repeat("0123456789", c.written);
      EXPECT_TRUE(rest.starts_with(body + "HTTP/1.1 200 OK\r\n")) << rest.substr(0, 200);
      EXPECT_NE(rest.find("path=/echo/next\n"), std::string::npos);
    }
  }
}

TEST_F(ServerTest, HeadRunsTheHandlerAndSendsNoBody) {
  for (const char* target : {"/html", "/big/1000", "/big/300000", "/typed", "/error"}) {
    SCOPED_TRACE(target);
    auto [client, err] = Client::Connect(server_.Port());
    ASSERT_FALSE(err);
    ASSERT_FALSE(client.Send(std::string("GET ") + target + " HTTP/1.1\r\nHost: h\r\n\r\n"));
    auto [get, get_err] = client.ReadResponse();
    ASSERT_FALSE(get_err) << get_err.Text();
    ASSERT_FALSE(client.Send(std::string("HEAD ") + target + " HTTP/1.1\r\nHost: h\r\n\r\n"));
    auto [head, head_err] = client.ReadResponse(/*head=*/true);
    ASSERT_FALSE(head_err) << head_err.Text();
    EXPECT_EQ(head.status, get.status);
    EXPECT_EQ(head.Header("Content-Type"), get.Header("Content-Type"));
    EXPECT_EQ(head.Header("Content-Length"), get.Header("Content-Length"));
    EXPECT_TRUE(head.Header("Transfer-Encoding").empty());
    // No stray body bytes: the next response parses.
    ASSERT_FALSE(client.Send("GET /echo/next HTTP/1.1\r\nHost: h\r\n\r\n"));
    auto [next, next_err] = client.ReadResponse();
    ASSERT_FALSE(next_err) << next_err.Text();
    EXPECT_EQ(next.status, 200);
    EXPECT_NE(next.body.find("method=GET\npath=/echo/next\n"), std::string::npos);
  }
}

TEST_F(ServerTest, BodySizeChoosesTheFraming) {
  struct Case {
    std::size_t size;
    bool chunked;
  };
  for (const Case& c : {Case{0, false}, Case{1, false}, Case{100 * 1000, false},
                        Case{128 * 1024, false}, Case{128 * 1024 + 1, true}, Case{5 * 1000 * 1000, true}}) {
    SCOPED_TRACE(c.size);
    const Response r = Get("/big/" + std::to_string(c.size));
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.chunked, c.chunked);
    EXPECT_EQ(r.body, Repeat("0123456789", c.size));
    if (!c.chunked) {
      EXPECT_EQ(r.Header("Content-Length"), std::to_string(c.size));
    }
    if (c.size > 0) {
      EXPECT_EQ(r.Header("Content-Type"), kPlain);
    }
  }
}

TEST_F(ServerTest, LargeBodyForHttp10RunsToTheClose) {
  const Response r = Do("GET /big/400000 HTTP/1.0\r\nConnection: keep-alive\r\n\r\n");
  EXPECT_TRUE(r.close_delimited);
  EXPECT_EQ(r.body, Repeat("0123456789", 400000));
  EXPECT_TRUE(r.Header("Content-Length").empty());
}

TEST_F(ServerTest, LateWriteHeaderKeepsTheStatusAndIsNoted) {
  testing::internal::CaptureStderr();
  const Response r = Get("/superfluous");
  EXPECT_TRUE(logging::Stderr().Flush(std::chrono::seconds(10)));  // the line goes out from the writer thread
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "first second");
  EXPECT_EQ(err, "http: superfluous response.WriteHeader call\n");
}

TEST_F(ServerTest, StatusWithoutBody) {
  struct Case {
    int status;
    const char* reason;
    bool has_length;
  };
  for (const Case& c : {Case{200, "OK", true}, Case{404, "Not Found", true}, Case{204, "No Content", false},
                        Case{304, "Not Modified", false}, Case{599, "status code 599", true}}) {
    const Response r = Get("/status/" + std::to_string(c.status));
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.reason, c.reason);
    EXPECT_EQ(r.body, "");
    EXPECT_EQ(r.HeaderCount("Content-Length"), c.has_length ? 1u : 0u) << c.status;
    EXPECT_EQ(r.HeaderCount("Content-Type"), 0u);
  }
  const Response empty = Get("/nothing-written");
  EXPECT_EQ(empty.status, 200);
  EXPECT_EQ(empty.Header("Content-Length"), "0");
}

TEST_F(ServerTest, ErrorHelperWritesPlainText) {
  const Response r = Get("/error");
  EXPECT_EQ(r.status, 418);
  EXPECT_EQ(r.Header("Content-Type"), kPlain);
  EXPECT_EQ(r.Header("X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(r.Header("Content-Length"), "12");
  EXPECT_EQ(r.body, "teapot here\n");
}

TEST_F(ServerTest, ThrowingHandlerGets500AndTheServerLives) {
  testing::internal::CaptureStderr();
  const Response r = Get("/throw");
  EXPECT_TRUE(logging::Stderr().Flush(std::chrono::seconds(10)));  // the line goes out from the writer thread
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.body, "500 Internal Server Error");
  EXPECT_NE(err.find("http: panic serving 127.0.0.1:"), std::string::npos) << err;
  EXPECT_NE(err.find("boom"), std::string::npos);
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
  EXPECT_EQ(Get("/echo").status, 200);
}

TEST_F(ServerTest, HandlerThrowingAfterStreamingCutsTheConnection) {
  testing::internal::CaptureStderr();
  auto [r, err] = testsupport::Get(server_.Port(), "/throw-late");
  logging::Stderr().Flush(std::chrono::seconds(10));
  testing::internal::GetCapturedStderr();
  EXPECT_TRUE(err);  // the chunked body never ends properly
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(Get("/echo").status, 200);
}

TEST_F(ServerTest, RequestBodiesAreDroppedWithoutDesynchronising) {
  auto [client, err] = Client::Connect(server_.Port());
  ASSERT_FALSE(err);
  const std::string sized = "POST /echo/1 HTTP/1.1\r\nHost: h\r\nContent-Length: 11\r\n\r\nGET /x HTTP";
  const std::string chunked =
      "PUT /echo/2 HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n"
      "5\r\nGET /\r\n3;ext=1\r\nabc\r\n0\r\nTrailer: x\r\n\r\n";
  const std::string after = "DELETE /echo/3 HTTP/1.1\r\nHost: h\r\n\r\n";
  ASSERT_FALSE(client.Send(sized + chunked + after));
  for (const char* expected : {"method=POST\npath=/echo/1\n", "method=PUT\npath=/echo/2\n",
                               "method=DELETE\npath=/echo/3\n"}) {
    auto [r, read_err] = client.ReadResponse();
    ASSERT_FALSE(read_err) << read_err.Text();
    EXPECT_NE(r.body.find(expected), std::string::npos) << r.body;
  }
}

TEST_F(ServerTest, ExpectContinueIsHonoured) {
  auto [client, err] = Client::Connect(server_.Port());
  ASSERT_FALSE(err);
  ASSERT_FALSE(client.Send(
      "POST /echo HTTP/1.1\r\nHost: h\r\nContent-Length: 4\r\nExpect: 100-continue\r\n\r\n"));
  auto [interim, interim_err] = client.ReadResponse();
  ASSERT_FALSE(interim_err) << interim_err.Text();
  EXPECT_EQ(interim.status, 100);
  ASSERT_FALSE(client.Send("body"));
  auto [r, read_err] = client.ReadResponse();
  ASSERT_FALSE(read_err) << read_err.Text();
  EXPECT_EQ(r.status, 200);
  EXPECT_NE(r.body.find("method=POST\n"), std::string::npos);
}

TEST_F(ServerTest, OversizedBodyIsAnsweredThenTheConnectionCloses) {
  for (const std::string& headers :
       {std::string("Content-Length: 2000000\r\n"), std::string("Transfer-Encoding: chunked\r\n")}) {
    SCOPED_TRACE(headers);
    auto [client, err] = Client::Connect(server_.Port());
    ASSERT_FALSE(err);
    std::string request = "POST /echo HTTP/1.1\r\nHost: h\r\n" + headers + "\r\n";
    if (headers.starts_with("Transfer")) {
      const std::string chunk(64 * 1024, 'b');
      for (int i = 0; i < 20; ++i) request += "10000\r\n" + chunk + "\r\n";
    } else {
      request += std::string(2000000, 'b');
    }
    // The server may close before it has read everything; only the answer matters.
    (void)client.Send(request);
    auto [r, read_err] = client.ReadResponse();
    ASSERT_FALSE(read_err) << read_err.Text();
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.Header("Connection"), "close");
    EXPECT_TRUE(client.WaitClosed(std::chrono::seconds(5)));
  }
}

// Only one Transfer-Encoding field saying exactly "chunked" is read; any
// other coding, list or repetition is refused before the handler.
TEST_F(ServerTest, UnsupportedTransferEncodingIsRefused) {
  for (const char* fields : {"Transfer-Encoding: gzip\r\n", "Transfer-Encoding: identity, chunked\r\n",
                             "Transfer-Encoding: chunked, chunked\r\n", "Transfer-Encoding: gzip, chunked\r\n",
                             "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n",
                             "Transfer-Encoding: identity\r\nTransfer-Encoding: chunked\r\n"}) {
    SCOPED_TRACE(fields);
    auto [client, err] = Client::Connect(server_.Port());
    ASSERT_FALSE(err);
    ASSERT_FALSE(client.Send(std::string("POST /echo HTTP/1.1\r\nHost: h\r\n") + fields + "\r\n0\r\n\r\n"));
    ExpectRefusal(client, 501, "Unsupported transfer encoding");
  }
  const Response plain = Do("POST /echo HTTP/1.1\r\nHost: h\r\nTransfer-Encoding:  Chunked \r\n"
                            "Connection: close\r\n\r\n1\r\nx\r\n0\r\n\r\n");
  EXPECT_EQ(plain.status, 200);
}

TEST_F(ServerTest, EveryMethodReachesTheHandler) {
  for (const char* method : {"GET", "POST", "PUT", "DELETE", "OPTIONS", "PATCH", "TRACE", "BREW"}) {
    const Response r = Do(std::string(method) + " /echo HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(r.status, 200) << method;
    EXPECT_NE(r.body.find(std::string("method=") + method + "\n"), std::string::npos) << method;
  }
}

}  // namespace
