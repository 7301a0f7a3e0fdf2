// A TCP relay from a loopback port of its own to the test cluster, counting
// the connections it accepted: how many logins a client attempted. Runs on a
// thread of its own.
#pragma once

#include <utility>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

#include <array>
#include <atomic>
#include <memory>
#include <thread>

namespace pgtest {

class CountingProxy final {
 public:
  // Listens on `listen_port`, or on a port of the system's choice.
  explicit CountingProxy(int target_port, int listen_port = 0)
      : target_(boost::asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(target_port)),
        acceptor_(loop_, {boost::asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(listen_port)}) {
    // Queued before the thread starts: run() returns at once when it finds no work.
    Accept();
    thread_ = std::thread([this] { loop_.run(); });
  }
  ~CountingProxy() {
    // Makes run() return even with an accept or relay pending; the join then keeps the members
    // alive until no handler can be using them.
    loop_.stop();
    thread_.join();
  }
  int Port() const { return acceptor_.local_endpoint().port(); }
  int Accepted() const { return accepted_; }

 private:
  using Socket = boost::asio::ip::tcp::socket;
  // One relayed connection, with a buffer per direction so that both can run at once. The pending
  // handlers share its ownership, and it goes when the last of them does.
  struct Pair {
    explicit Pair(boost::asio::io_context& loop) : client(loop), server(loop) {}
    Socket client, server;
    std::array<char, 16384> up{}, down{};
  };

  void Accept() {
    auto pair = std::make_shared<Pair>(loop_);
    acceptor_.async_accept(pair->client, [this, pair](boost::system::error_code ec) {
      if (ec) return;
      // Counted before the cluster is reached, so an attempt counts even if that connect fails.
      ++accepted_;
      pair->server.async_connect(target_, [pair](boost::system::error_code connect_ec) {
        if (connect_ec) return;
        Pump(pair, pair->client, pair->server, pair->up);
        Pump(pair, pair->server, pair->client, pair->down);
      });
      Accept();
    });
  }

  static void Pump(const std::shared_ptr<Pair>& pair, Socket& from, Socket& to,
                   std::array<char, 16384>& buffer) {
    from.async_read_some(
        boost::asio::buffer(buffer), [pair, &from, &to, &buffer](boost::system::error_code ec, size_t n) {
          if (ec) {
            boost::system::error_code ignored;
            // Passes on only the end of this direction; the opposite one may still have bytes to
            // deliver.
            to.shutdown(Socket::shutdown_send, ignored);
            return;
          }
          boost::asio::async_write(to, boost::asio::buffer(buffer.data(), n),
                                   [pair, &from, &to, &buffer](boost::system::error_code write_ec, size_t) {
                                     // The next read waits for the whole write, since both use the
                                     // same buffer.
                                     if (!write_ec) Pump(pair, from, to, buffer);
                                   });
        });
  }

  // Declared before the acceptor, which is built on it and must be destroyed first.
  boost::asio::io_context loop_;
  boost::asio::ip::tcp::endpoint target_;
  boost::asio::ip::tcp::acceptor acceptor_;
  // Raised on the relay's thread while the test reads it from another.
  std::atomic<int> accepted_ = 0;
  std::thread thread_;
};

}  // namespace pgtest
