/*
 * Lets ordinary threads use the asynchronous store: a call is spawned as a coroutine on an event
 * loop, and the calling thread waits on a future for the result. A handle is tied to one loop when
 * it is connected or, if default-made, first used; its later statements and its release go to that
 * same loop. Calls must come from outside the loops' threads, since a loop waiting for itself
 * would never run the coroutine.
 */
#include "database/blocking.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_future.hpp>

#include <atomic>
#include <cstddef>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "pg/pg.h"

namespace database::blocking {
namespace {

// The loops the blocking calls run on, each on a thread of its own.
class Loops final {
 public:
  // Each Loop sits behind a pointer, so the address its running thread holds stays put when the
  // vector grows.
  explicit Loops(size_t count) {
    for (size_t i = 0; i < count; ++i) {
      auto loop = std::make_unique<Loop>();
      Loop* raw = loop.get();
      loop->thread = std::thread([raw] { raw->context.run(); });
      loops_.push_back(std::move(loop));
    }
  }
  // Takes the loops in turn: with 4 of them, six calls get 0, 1, 2, 3, 0, 1. There must be at
  // least one, as the modulus divides by their number.
  boost::asio::io_context& Next() { return loops_[next_++ % loops_.size()]->context; }

 private:
  struct Loop {
    boost::asio::io_context context{1};
    // Without this guard run() would return as soon as the loop had nothing to do, ending its
    // thread.
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work{context.get_executor()};
    std::thread thread;
  };
  std::vector<std::unique_ptr<Loop>> loops_;
  std::atomic<size_t> next_ = 0;
};

// Never destroyed: requests may still be under way while the process exits.
Loops& SharedLoops() {
  static Loops* const loops = new Loops(pg::UsableCpus());
  return *loops;
}

}  // namespace

struct StoreHandle::Shared {
  boost::asio::io_context* loop = nullptr;
  std::unique_ptr<database::StoreHandle> handle;
};

struct Access {
  // A default handle gets a loop and a handle of no pool, which fails every
  // statement.
  static StoreHandle::Shared& Of(StoreHandle& handle) {
    if (handle.shared_ == nullptr) {
      handle.shared_ = std::make_shared<StoreHandle::Shared>();
      handle.shared_->loop = &SharedLoops().Next();
      handle.shared_->handle = std::make_unique<database::StoreHandle>();
    }
    return *handle.shared_;
  }
  static StoreHandle Make(std::shared_ptr<StoreHandle::Shared> shared) {
    StoreHandle handle;
    handle.shared_ = std::move(shared);
    return handle;
  }
};

namespace {

template <class Call>
auto RunOnLoop(StoreHandle& handle, Call call) {
  StoreHandle::Shared& shared = Access::Of(handle);
  // The captured reference stays valid because get() blocks until the coroutine ends; get() also
  // rethrows an exception that escapes it.
  return boost::asio::co_spawn(
             *shared.loop, [&shared, call]() { return call(*shared.handle); }, boost::asio::use_future)
      .get();
}

}  // namespace

StoreHandle::~StoreHandle() {
  if (shared_ == nullptr || shared_->loop == nullptr) return;
  // A handle is given back on its own loop.
  boost::asio::io_context& loop = *shared_->loop;
  boost::asio::post(loop, [shared = std::move(shared_)]() mutable { shared.reset(); });
}

StoreHandle& StoreHandle::operator=(StoreHandle&& other) noexcept {
  if (this != &other) {
    // The old handle leaves through the destructor, hence on its own loop; a defaulted assignment
    // would release it on this thread.
    StoreHandle old(std::move(*this));
    shared_ = std::move(other.shared_);
  }
  return *this;
}

errors::Result<StoreHandle> Connect() {
  auto shared = std::make_shared<StoreHandle::Shared>();
  shared->loop = &SharedLoops().Next();
  auto [handle, err] =
      boost::asio::co_spawn(*shared->loop, database::Connect(), boost::asio::use_future).get();
  shared->handle = std::make_unique<database::StoreHandle>(std::move(handle));
  return {Access::Make(std::move(shared)), std::move(err)};
}

errors::Result<std::vector<model::DisplayArticle>> ArticlesForDay(StoreHandle& handle,
                                                                  const date::Time& day) {
  return RunOnLoop(handle, [day](database::StoreHandle& h) { return database::ArticlesForDay(h, day); });
}

errors::Result<model::DisplayArticle> ArticleByID(StoreHandle& handle, int64_t id, std::string_view slug) {
  // Only the view of the slug is captured; its characters must last until this call returns.
  return RunOnLoop(handle,
                   [id, slug](database::StoreHandle& h) { return database::ArticleByID(h, id, slug); });
}

NeighbourUrls PreviousAndNextArticleUrlByID(StoreHandle& handle, int64_t id, std::ostream& log) {
  return RunOnLoop(handle, [id, &log](database::StoreHandle& h) {
    return database::PreviousAndNextArticleUrlByID(h, id, log);
  });
}

}  // namespace database::blocking
