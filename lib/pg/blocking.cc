/*
 * Offers the coroutine Connection to callers that have no event loop. Each Conn owns a private
 * io_context, and opening, preparing and executing each run one coroutine on it in the calling
 * thread, blocking until it finishes.
 */
#include "pg/pg.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <exception>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace pg {
namespace {

// Runs `task` on `loop` until it finishes. Other work may stay queued (a
// deadline's timer), so the loop is not run until it is empty.
template <class T>
T RunToEnd(boost::asio::io_context& loop, boost::asio::awaitable<T> task) {
  std::optional<T> out;
  std::exception_ptr failure;
  // After an exception `value` is a default-constructed T; storing it still ends the loop below,
  // and `failure` is rethrown first.
  boost::asio::co_spawn(loop, std::move(task), [&](std::exception_ptr e, T value) {
    failure = e;
    out.emplace(std::move(value));
  });
  // A loop that ran out of work stays stopped, and run_one would return 0 at once without this.
  loop.restart();
  while (!out && loop.run_one() > 0) {
  }
  if (failure) std::rethrow_exception(failure);
  return std::move(*out);
}

}  // namespace

Result<std::unique_ptr<Conn>> Conn::Open(const Params& params, const Limits& limits) {
  auto loop = std::make_unique<boost::asio::io_context>(1);
  auto [conn, err] = RunToEnd(*loop, Connection::Open(loop->get_executor(), params, limits));
  if (err) return {nullptr, std::move(err)};
  return {std::unique_ptr<Conn>(new Conn(std::move(loop), std::move(conn))), {}};
}

Conn::Conn(std::unique_ptr<boost::asio::io_context> loop, std::unique_ptr<Connection> conn)
    : loop_(std::move(loop)), conn_(std::move(conn)) {}

// The connection's socket and timer use the loop, so it goes while the loop still exists.
Conn::~Conn() { conn_.reset(); }

bool Conn::Ok() const { return conn_->Ok(); }

bool Conn::IsPrepared(std::string_view sql) const { return conn_->IsPrepared(sql); }

Error Conn::Prepare(std::string_view sql) { return RunToEnd(*loop_, conn_->Prepare(std::string(sql))); }

Result<Rows> Conn::Execute(std::string_view sql, std::span<const std::string> params) {
  const Statement statement{std::string(sql), {params.begin(), params.end()}};
  Outcome outcome;
  // Run yields nothing, but RunToEnd needs a value, hence the bool. The spans stay valid because
  // this frame waits for the end.
  RunToEnd(*loop_, [&]() -> boost::asio::awaitable<bool> {
    co_await conn_->Run(std::span(&statement, 1), std::span(&outcome, 1));
    co_return true;
  }());
  return {std::move(outcome.rows), std::move(outcome.error)};
}

}  // namespace pg
