#include "server/store_offload.h"

#include <algorithm>

#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "http/http.h"

namespace server::offload {
namespace {

namespace asio = boost::asio;

// As many as the store's pool has connections: a call beyond them would
// only wait for one.
constexpr std::size_t kThreadsPerCore = 2;
constexpr std::size_t kMinThreads = 4;
constexpr std::size_t kMaxThreads = 64;

asio::thread_pool& blockingThreads() {
  // Never destroyed: a call still running when the process exits must not
  // find its pool joined under it.
  static auto* threads =
      new asio::thread_pool(std::clamp(kThreadsPerCore * http::DefaultLoopCount(), kMinThreads, kMaxThreads));
  return *threads;
}

// Runs `call` on the blocking threads; the awaiting coroutine resumes on the
// loop it awaited from, with the call's result.
template <class Result, class Call>
asio::awaitable<Result> offloaded(Call call) {
  const auto loop = co_await asio::this_coro::executor;
  co_return co_await asio::async_initiate<decltype(asio::use_awaitable), void(Result)>(
      [loop, call = std::move(call)](auto resume) mutable {
        asio::post(blockingThreads(), [loop, call = std::move(call), resume = std::move(resume)]() mutable {
          Result result = call();
          asio::post(loop, [resume = std::move(resume), result = std::move(result)]() mutable {
            std::move(resume)(std::move(result));
          });
        });
      },
      asio::use_awaitable);
}

}  // namespace

// Taking a handle never contacts the server: the connection opens at its
// first statement.
asio::awaitable<errors::Result<database::blocking::StoreHandle>> Connect() {
  co_return co_await offloaded<errors::Result<database::blocking::StoreHandle>>(
      [] { return database::blocking::Connect(); });
}

asio::awaitable<errors::Result<std::vector<model::DisplayArticle>>> ArticlesForDay(
    database::blocking::StoreHandle& handle, const date::Time& day) {
  co_return co_await offloaded<errors::Result<std::vector<model::DisplayArticle>>>(
      [&handle, &day] { return database::blocking::ArticlesForDay(handle, day); });
}

asio::awaitable<errors::Result<model::DisplayArticle>> ArticleByID(database::blocking::StoreHandle& handle,
                                                                   int64_t id, std::string_view slug) {
  co_return co_await offloaded<errors::Result<model::DisplayArticle>>(
      [&handle, id, slug] { return database::blocking::ArticleByID(handle, id, slug); });
}

asio::awaitable<database::NeighbourUrls> PreviousAndNextArticleUrlByID(
    database::blocking::StoreHandle& handle, int64_t id) {
  co_return co_await offloaded<database::NeighbourUrls>(
      [&handle, id] { return database::blocking::PreviousAndNextArticleUrlByID(handle, id); });
}

}  // namespace server::offload
