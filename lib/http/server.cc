#include <sys/resource.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include "http/detail/connection.h"
#include "http/detail/worker_pool.h"
#include "http/http.h"
#include "text/text.h"

namespace http {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;

// Accept failures such as EMFILE pass: wait, doubling up to a second, and retry.
constexpr auto kFirstAcceptDelay = std::chrono::milliseconds(5);
constexpr auto kMaxAcceptDelay = std::chrono::seconds(1);
constexpr std::size_t kMaxIoThreads = 4;
constexpr std::size_t kMinHandlerThreads = 8;
constexpr std::size_t kMaxHandlerThreads = 64;

// The system's wording of an error, all lower case ("address already in use").
std::string ErrorText(const error_code& ec) {
  if (ec.category() == boost::system::system_category()) {
    return text::AsciiLower(std::strerror(ec.value()));
  }
  return text::AsciiLower(ec.message());
}

// 10,000 connections need more descriptors than the usual soft limit.
void RaiseFileLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);
}

errors::Result<tcp::endpoint> ParseAddress(std::string_view address) {
  const std::size_t colon = address.rfind(':');
  if (colon == std::string_view::npos) {
    return {{}, errors::Error::New("listen tcp: address " + std::string(address) +
                                   ": missing port in address")};
  }
  std::string_view host = address.substr(0, colon);
  const std::string_view port_text = address.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  unsigned port = 0;
  auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  if (port_text.empty() || ec != std::errc() || end != port_text.data() + port_text.size() ||
      port > 65535) {
    return {{}, errors::Error::New("listen tcp: lookup tcp/" + std::string(port_text) +
                                   ": unknown port")};
  }
  asio::ip::address ip;
  if (host.empty()) {
    ip = asio::ip::address_v4::any();
  } else if (host == "localhost") {
    ip = asio::ip::address_v4::loopback();
  } else {
    error_code bad;
    ip = asio::ip::make_address(std::string(host), bad);
    if (bad) {
      return {{}, errors::Error::New("listen tcp: lookup " + std::string(host) + ": no such host")};
    }
  }
  return {tcp::endpoint(ip, static_cast<unsigned short>(port)), {}};
}

}  // namespace

struct Server::Impl {
  Impl(ServerOptions options, Handler handler) {
    const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
    if (options.io_threads == 0) options.io_threads = std::min(cores, kMaxIoThreads);
    if (options.handler_threads == 0) {
      options.handler_threads = std::clamp(4 * cores, kMinHandlerThreads, kMaxHandlerThreads);
    }
    if (options.max_queued_requests == 0) options.max_queued_requests = 1;
    context.options = options;
    context.handler = std::move(handler);
  }

  void DoAccept() {
    acceptor.async_accept(asio::make_strand(io), [this](error_code ec, tcp::socket socket) {
      OnAccept(ec, std::move(socket));
    });
  }

  void OnAccept(error_code ec, tcp::socket socket) {
    if (ec == asio::error::operation_aborted || !acceptor.is_open()) return;
    if (ec) {
      accept_delay = accept_delay.count() == 0 ? kFirstAcceptDelay
                                               : std::min(2 * accept_delay, std::chrono::milliseconds(kMaxAcceptDelay));
      std::fprintf(stderr, "http: Accept error: accept tcp %s: accept4: %s; retrying in %lldms\n",
                   address.c_str(), ErrorText(ec).c_str(), static_cast<long long>(accept_delay.count()));
      backoff.expires_after(accept_delay);
      backoff.async_wait([this](error_code wait_error) {
        if (!wait_error) DoAccept();
      });
      return;
    }
    accept_delay = {};
    error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    std::make_shared<detail::Connection>(std::move(socket), context)->Start();
    DoAccept();
  }

  // Declared first so that it outlives the connections the io_context holds.
  detail::ServerContext context;
  asio::io_context io;
  tcp::acceptor acceptor{io};
  asio::steady_timer backoff{io};
  std::chrono::milliseconds accept_delay{0};
  std::string address;
  uint16_t port = 0;
  std::once_flag served;
  std::unique_ptr<detail::WorkerPool> pool;
};

Server::Server(ServerOptions options, Handler handler)
    : impl_(std::make_unique<Impl>(options, std::move(handler))) {}

Server::~Server() {
  Stop();
  if (impl_->pool) impl_->pool->Stop();
}

errors::Error Server::Listen(std::string_view address) {
  RaiseFileLimit();
  auto [endpoint, err] = ParseAddress(address);
  if (err) return err;
  const std::string where =
      "listen tcp " + text::JoinHostPort(endpoint.address().to_string(), endpoint.port()) + ": ";
  auto& acceptor = impl_->acceptor;
  error_code ec;
  if (acceptor.open(endpoint.protocol(), ec); ec) return errors::Error::New(where + "socket: " + ErrorText(ec));
  acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  error_code ignored;
  if (acceptor.bind(endpoint, ec); ec) {
    acceptor.close(ignored);
    return errors::Error::New(where + "bind: " + ErrorText(ec));
  }
  if (acceptor.listen(asio::socket_base::max_listen_connections, ec); ec) {
    acceptor.close(ignored);
    return errors::Error::New(where + "listen: " + ErrorText(ec));
  }
  const auto bound = acceptor.local_endpoint(ec);
  impl_->port = bound.port();
  impl_->address = text::JoinHostPort(bound.address().to_string(), bound.port());
  return {};
}

uint16_t Server::Port() const { return impl_->port; }

errors::Error Server::Serve() {
  if (!impl_->acceptor.is_open()) return errors::Error::New("http: Serve called before Listen");
  bool first = false;
  std::call_once(impl_->served, [&first] { first = true; });
  if (!first) return errors::Error::New("http: Server closed");

  const auto& options = impl_->context.options;
  impl_->pool = std::make_unique<detail::WorkerPool>(options.handler_threads, options.max_queued_requests);
  impl_->context.pool = impl_->pool.get();
  impl_->DoAccept();
  std::vector<std::thread> io_threads;
  for (std::size_t i = 1; i < options.io_threads; ++i) {
    io_threads.emplace_back([this] { impl_->io.run(); });
  }
  impl_->io.run();
  for (auto& thread : io_threads) thread.join();
  impl_->context.stopping = true;
  impl_->pool->Stop();
  return {};
}

void Server::Stop() {
  impl_->context.stopping = true;
  impl_->io.stop();
}

errors::Error ListenAndServe(std::string_view address, ServerOptions options, Handler handler) {
  Server server(options, std::move(handler));
  if (auto err = server.Listen(address)) return err;
  return server.Serve();
}

}  // namespace http
