// How connections reach the loops: one acceptor, on the first loop, deals
// the accepted sockets out to the loops in turn. A SO_REUSEPORT listener per
// loop measured no faster, spreads connections by a hash (unevenly for a few
// long-lived ones) and would let a second server bind the same port without
// the "address already in use" that start-up must report.
#include <pthread.h>
#include <sys/socket.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>  // before Asio: its awaitable.hpp needs std::exchange

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "cpu/cpu.h"
#include "http/detail/connection.h"
#include "http/http.h"
#include "logging/logging.h"
#include "text/text.h"

namespace http {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using asio::use_awaitable;
using boost::system::error_code;

// Accept failures such as EMFILE pass: wait, doubling up to a second, and retry.
constexpr auto kFirstAcceptDelay = std::chrono::milliseconds(5);
constexpr auto kMaxAcceptDelay = std::chrono::milliseconds(1000);
// Every read of a loop lands here first, so that a connection waiting for
// its next request holds no read buffer of its own.
constexpr std::size_t kReadScratchBytes = 64 * 1024;

// The system's wording of an error, all lower case ("address already in use").
std::string ErrorText(const error_code& ec) {
  if (ec.category() == boost::system::system_category()) {
    return text::AsciiLower(std::strerror(ec.value()));
  }
  return text::AsciiLower(ec.message());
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

// One event loop: its thread runs `io` alone.
struct Loop {
  detail::LoopState state;  // declared first: connections leave it as `io` ends
  asio::io_context io{1};
  asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
  // Makes the loop open its reactor's descriptors (epoll, timer, wake-up)
  // now, not at its first connection.
  asio::steady_timer reactor_opener{io};
  std::unique_ptr<tcp::acceptor> acceptor;  // the first loop's alone
};

asio::awaitable<void> StartConnection(tcp::socket socket, detail::ServerContext& context, Loop& loop) {
  co_await detail::Connection::Run(std::make_shared<detail::Connection>(std::move(socket), context, loop.state));
}

}  // namespace

std::size_t DefaultLoopCount() { return cpu::Usable(); }

struct Server::Impl {
  Impl(ServerOptions options, Handler handler) {
    if (options.loops == 0) options.loops = DefaultLoopCount();
    // The writer of the server's notes starts now rather than at the first
    // accept failure, when the process may have no descriptor left.
    logging::Stderr();
    context.options = options;
    context.handler = std::move(handler);
    context.on_drained = [this] { StopLoops(); };
    context.held_bound = options.max_held_total_bytes != 0 ? options.max_held_total_bytes : DefaultHeldBytesBound();
    for (std::size_t i = 0; i < options.loops; ++i) {
      loops.push_back(std::make_unique<Loop>());
      loops.back()->state.read_scratch.resize(kReadScratchBytes);
      loops.back()->state.io = &loops.back()->io;
      context.loops.push_back(&loops.back()->state);
    }
  }

  asio::awaitable<void> Accept(Loop& loop) {
    std::chrono::milliseconds delay{0};
    for (;;) {
      Loop& target = *loops[next_loop++ % loops.size()];
      error_code ec;
      tcp::socket socket = co_await loop.acceptor->async_accept(target.io, asio::redirect_error(use_awaitable, ec));
      if (!ec) {
        // One taken just before a stop closed the acceptor is served too.
        delay = {};
        Start(std::move(socket), target);
        if (!loop.acceptor->is_open()) co_return;
        continue;
      }
      if (ec == asio::error::operation_aborted || !loop.acceptor->is_open()) co_return;
      delay = delay.count() == 0 ? kFirstAcceptDelay : std::min(2 * delay, kMaxAcceptDelay);
      logging::Stderr().Write("http: Accept error: accept tcp " + address + ": accept4: " + ErrorText(ec) +
                              "; retrying in " + std::to_string(delay.count()) + "ms\n");
      asio::steady_timer backoff(loop.io, delay);
      co_await backoff.async_wait(asio::redirect_error(use_awaitable, ec));
    }
  }

  void Start(tcp::socket socket, Loop& target) {
    error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    ++context.open_connections;
    asio::co_spawn(target.io, StartConnection(std::move(socket), context, target), asio::detached);
  }

  // On the accepting loop, when a stop begins: the connections already in
  // the listen backlog were sent before the stop, often while this loop was
  // busy rendering; they are taken and answered, not reset by the close.
  // (A socket a service manager handed over stays open in the manager, and
  // what arrives after this waits there for the next process.)
  void AcceptBacklog(Loop& loop) {
    error_code ec;
    loop.acceptor->non_blocking(true, ec);
    while (!ec) {
      Loop& target = *loops[next_loop++ % loops.size()];
      tcp::socket socket(target.io);
      loop.acceptor->accept(socket, ec);
      if (!ec) Start(std::move(socket), target);
    }
  }

  void StopLoops() {
    if (stopped.exchange(true)) return;
    for (auto& loop : loops) loop->io.stop();
  }

  // The grace has passed: each loop closes what it still serves, so that
  // clients see the end at once, and stops.
  void CloseAndStopLoops() {
    if (stopped.exchange(true)) return;
    for (auto& loop : loops) {
      asio::post(loop->io, [loop = loop.get()] {
        for (detail::Connection* connection : loop->state.connections) connection->CloseNow();
        loop->io.stop();
      });
    }
  }

  // Declared first so that it outlives the connections the loops hold.
  detail::ServerContext context;
  std::vector<std::unique_ptr<Loop>> loops;
  std::unique_ptr<asio::steady_timer> grace;  // on the first loop, once shutting down
  std::size_t next_loop = 0;  // used by the accepting loop alone
  std::string address;
  uint16_t port = 0;
  std::once_flag served;
  std::atomic<bool> shutting_down{false};
  std::atomic<bool> stopped{false};
};

Server::Server(ServerOptions options, Handler handler)
    : impl_(std::make_unique<Impl>(options, std::move(handler))) {}

Server::~Server() { Stop(); }

errors::Error Server::Listen(std::string_view address) {
  auto [endpoint, err] = ParseAddress(address);
  if (err) return err;
  const std::string where =
      "listen tcp " + text::JoinHostPort(endpoint.address().to_string(), endpoint.port()) + ": ";
  auto acceptor = std::make_unique<tcp::acceptor>(impl_->loops.front()->io);
  error_code ec;
  if (acceptor->open(endpoint.protocol(), ec); ec) return errors::Error::New(where + "socket: " + ErrorText(ec));
  acceptor->set_option(tcp::acceptor::reuse_address(true), ec);
  if (acceptor->bind(endpoint, ec); ec) return errors::Error::New(where + "bind: " + ErrorText(ec));
  if (acceptor->listen(asio::socket_base::max_listen_connections, ec); ec) {
    return errors::Error::New(where + "listen: " + ErrorText(ec));
  }
  const auto bound = acceptor->local_endpoint(ec);
  impl_->port = bound.port();
  impl_->address = text::JoinHostPort(bound.address().to_string(), bound.port());
  impl_->loops.front()->acceptor = std::move(acceptor);
  return {};
}

errors::Error Server::ListenOn(int fd) {
  const std::string where = "listen: descriptor " + std::to_string(fd) + ": ";
  int type = 0, listening = 0;
  socklen_t type_size = sizeof type, listening_size = sizeof listening;
  sockaddr_storage local{};
  socklen_t local_size = sizeof local;
  if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &type_size) != 0 ||
      getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &listening_size) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_size) != 0) {
    return errors::Error::New(where + ErrorText(error_code(errno, boost::system::system_category())));
  }
  if (type != SOCK_STREAM || listening == 0 || (local.ss_family != AF_INET && local.ss_family != AF_INET6)) {
    return errors::Error::New(where + "not a listening TCP socket");
  }
  auto acceptor = std::make_unique<tcp::acceptor>(impl_->loops.front()->io);
  error_code ec;
  acceptor->assign(local.ss_family == AF_INET6 ? tcp::v6() : tcp::v4(), fd, ec);
  if (ec) return errors::Error::New(where + ErrorText(ec));
  const auto bound = acceptor->local_endpoint(ec);
  impl_->port = bound.port();
  impl_->address = text::JoinHostPort(bound.address().to_string(), bound.port());
  impl_->loops.front()->acceptor = std::move(acceptor);
  return {};
}

uint16_t Server::Port() const { return impl_->port; }

errors::Error Server::Serve() {
  if (!impl_->loops.front()->acceptor) return errors::Error::New("http: Serve called before Listen");
  bool first = false;
  std::call_once(impl_->served, [&first] { first = true; });
  if (!first) return errors::Error::New("http: Server closed");

  Loop& accepting = *impl_->loops.front();
  asio::co_spawn(accepting.io, impl_->Accept(accepting), asio::detached);
  std::vector<std::thread> threads;
  for (std::size_t i = 1; i < impl_->loops.size(); ++i) {
    threads.emplace_back([this, i] {
      const std::string name = "http-loop-" + std::to_string(i);
      pthread_setname_np(pthread_self(), name.c_str());
      impl_->loops[i]->io.run();
    });
  }
  impl_->loops.front()->io.run();
  for (auto& thread : threads) thread.join();
  return {};
}

void Server::Stop() { impl_->StopLoops(); }

void Server::Shutdown(std::chrono::milliseconds grace) {
  if (impl_->shutting_down.exchange(true)) return;
  impl_->context.draining = true;
  for (auto& loop : impl_->loops) {
    asio::post(loop->io, [loop = loop.get()] {
      for (detail::Connection* connection : loop->state.connections) connection->CloseWhenIdle();
    });
  }
  asio::post(impl_->loops.front()->io, [impl = impl_.get(), grace] {
    Loop& first = *impl->loops.front();
    if (first.acceptor) {
      impl->AcceptBacklog(first);
      error_code ignored;
      first.acceptor->close(ignored);
    }
    impl->grace = std::make_unique<asio::steady_timer>(first.io, grace);
    impl->grace->async_wait([impl](error_code ec) {
      if (!ec) impl->CloseAndStopLoops();
    });
    // Behind an accept that completed before the close and is still queued.
    asio::post(first.io, [impl] {
      if (impl->context.open_connections == 0) impl->StopLoops();
    });
  });
}

errors::Error ListenAndServe(std::string_view address, ServerOptions options, Handler handler) {
  Server server(options, std::move(handler));
  if (auto err = server.Listen(address)) return err;
  return server.Serve();
}

}  // namespace http
