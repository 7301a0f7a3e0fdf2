// One client connection: reads requests with Beast's parser, hands each to
// a worker thread as an `Exchange`, and writes what the handler produces.
// Everything runs on the connection's strand; the calls the response
// writer makes from its worker thread (Write, Finish, Refuse, Abort) post
// onto it.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>

#include "errors/errors.h"
#include "http/detail/request_parser.h"
#include "http/detail/wire.h"
#include "http/detail/worker_pool.h"
#include "http/http.h"

namespace http::detail {

// What all connections of one server share; it outlives them.
struct ServerContext {
  ServerOptions options;
  Handler handler;
  WorkerPool* pool = nullptr;
  std::atomic<bool> stopping{false};
};

class Connection final : public std::enable_shared_from_this<Connection> {
 public:
  using WriteDone = std::function<void(errors::Error)>;

  Connection(boost::asio::ip::tcp::socket socket, ServerContext& context);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  void Start();

  // Thread-safe, for the response writer.
  // Sends `bytes`; `done` gets the outcome on the connection's strand.
  void Write(std::shared_ptr<const std::string> bytes, WriteDone done);
  // Sends the last bytes of a response, then reads the next request or closes.
  void Finish(std::shared_ptr<const std::string> bytes, bool keep_alive);
  // Answers with the server's own short plain-text response and closes.
  void Refuse(int status, std::string body);
  // Drops the connection, leaving the response cut short.
  void Abort();

 private:
  void DoReadHeader();
  void OnReadHeader(boost::system::error_code ec);
  void DoReadBody();
  void OnReadBody(boost::system::error_code ec);
  void Dispatch();
  void Reply(int status, std::string_view body);
  bool NamesOtherMajorVersion() const;
  void ArmTimer(std::chrono::steady_clock::time_point deadline);
  void OnTimeout();
  void LingeringClose();
  void DoDrain();
  void CloseNow();
  errors::Error WriteError(boost::system::error_code ec) const;

  boost::asio::ip::tcp::socket socket_;
  boost::asio::steady_timer timer_;
  boost::beast::flat_buffer buffer_;
  std::optional<RequestParser> parser_;
  Target target_;  // of the request being read
  ServerContext& context_;
  std::string local_address_;
  std::string remote_address_;
  std::chrono::steady_clock::time_point headers_read_at_;
  std::string reply_;        // the server's own answer while it is written
  std::vector<char> drain_;  // scratch for input dropped before closing
  bool close_after_response_ = false;
  bool timed_out_ = false;
  bool closed_ = false;
};

}  // namespace http::detail
