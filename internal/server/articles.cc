#include "server/articles.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "cpu/cpu.h"
#include "database/articles.h"
#include "database/database.h"
#include "database/error_text.h"
#include "date/date.h"
#include "logging/logging.h"
#include "model/addresses.h"
#include "server/page_data.h"
#include "server/render_slots.h"
#include "server/server.h"

namespace server {
namespace {

constexpr int kStatusNotFound = 404;
constexpr int kStatusInternalServerError = 500;
constexpr int kStatusServiceUnavailable = 503;
// Seconds a client is asked to wait before asking again after a 503.
constexpr std::string_view kRetryAfterSeconds = "1";

// Streams a rendering into the response as the template produces it.
class ResponseBody final : public tmpl::Writer {
 public:
  explicit ResponseBody(http::ResponseWriter& w) : w_(w) {}
  errors::Error Write(std::string_view bytes) override { return w_.Write(bytes); }

 private:
  http::ResponseWriter& w_;
};

// How long a rendering may hold its loop: every other connection of the
// loop waits that long, so past it a page answers late for all of them. A
// page renders on its loop only when it is short (see kLongListing), in well
// under a millisecond to a few; one past the bound is reported, as a sign
// that templates or data grew past what the loop should carry.
constexpr std::chrono::milliseconds kLoopHoldBound{20};

void reportLoopHold(std::string_view name, std::chrono::steady_clock::duration held) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(held).count();
  logging::Stderr().Write("render: " + std::string(name) + " held its loop for " + std::to_string(ms) +
                          " ms, past the bound of " + std::to_string(kLoopHoldBound.count()) +
                          " ms a render may hold it: the loop's other requests waited as long\n");
}

void render(http::ResponseWriter& w, std::string_view name, const tmpl::Map& data) {
  ResponseBody body(w);
  const auto start = std::chrono::steady_clock::now();
  const errors::Error err = templateSet().Execute(body, name, tmpl::Value::OfMap(data));
  const auto held = std::chrono::steady_clock::now() - start;
  if (held > kLoopHoldBound) reportLoopHold(name, held);
  if (err) http::Error(w, err.Text(), kStatusInternalServerError);
}

// A query's failure as the page's answer: `status`, except for a query that
// found no free connection within its wait. That one never reached the
// database: the process is overloaded, for a moment, so it is 503 with
// Retry-After, which proxies and clients may retry, where a 500 would report
// a fault and a 404 would tell them the article does not exist.
void failQuery(http::ResponseWriter& w, const errors::Error& err, int status) {
  if (database::IsOverload(err)) {
    w.Header().Set("Retry-After", kRetryAfterSeconds);
    status = kStatusServiceUnavailable;
  }
  http::Error(w, err.Text(), status);
}

constexpr std::string_view kListingTemplate = "homeHTML";

// What renderListing hands the listing template.
tmpl::Shape listingShape() {
  return tmpl::Shape::MapOf({{"title", tmpl::Shape::Plain()},
                             {"articles", tmpl::Shape::ListOf(tmpl::Shape::Record<model::DisplayArticle>())},
                             {"previous", tmpl::Shape::Plain()},
                             {"next", tmpl::Shape::Plain()}});
}

// Set with the templates, before the first request.
database::ListingContent listingContent = database::ListingContent::kSelected;

// A listing this long renders on a worker thread, so that its loop goes on
// answering other requests meanwhile (a 20,000-article day takes tens of
// milliseconds); shorter ones cost less than the trip to a worker.
constexpr size_t kLongListing = 1000;
constexpr int kWorkerNice = 10;
constexpr size_t kHandOverBytes = 512 * 1024;

// Collects a rendering in blocks of kHandOverBytes: a long page is never
// copied to grow one buffer, and each block is freed once the response has
// it, so the page is held about once.
class HeldBody final : public tmpl::Writer {
 public:
  errors::Error Write(std::string_view bytes) override {
    if (blocks_.empty() || blocks_.back().size() + bytes.size() > blocks_.back().capacity()) {
      blocks_.emplace_back().reserve(std::max(kHandOverBytes, bytes.size()));
    }
    blocks_.back().append(bytes);
    return {};
  }
  std::vector<std::string>& Blocks() { return blocks_; }

 private:
  std::vector<std::string> blocks_;
};

// Made at the first long listing: a server that never shows one keeps no
// threads for it. Never destroyed, so that a rendering still running at exit
// finds its pool.
boost::asio::thread_pool& renderWorkers() {
  static auto* workers = new boost::asio::thread_pool(cpu::Usable());
  return *workers;
}

// Runs `job` on a render worker and resumes the awaiting coroutine on its
// own loop once the job is done.
template <typename Job>
boost::asio::awaitable<void> onWorker(Job& job) {
  return boost::asio::async_initiate<decltype(boost::asio::use_awaitable), void()>(
      [&job](auto handler) {
        auto loop = boost::asio::get_associated_executor(handler);
        boost::asio::post(renderWorkers(), [&job, loop, handler = std::move(handler)]() mutable {
          // Below the loops, which share the cores: a loop with a request
          // ready takes the core from a rendering at once.
          setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), kWorkerNice);
          job();
          boost::asio::post(loop, std::move(handler));
        });
      },
      boost::asio::use_awaitable);
}

// Long listings held at once, rows and page: twice the workers, one
// rendering and one handing its page over each. A long listing waiting for a
// slot keeps its database connection, so no more rows arrive meanwhile and a
// flood of them waits in the pool's queue instead of in memory.
RenderSlots& renderSlots() {
  static auto* slots = new RenderSlots(2 * static_cast<size_t>(http::DefaultLoopCount()));
  return *slots;
}

database::RowsArrived slotIfLong(RenderSlot& slot) {
  return [&slot](int rows) -> boost::asio::awaitable<void> {
    if (static_cast<size_t>(rows) >= kLongListing) co_await renderSlots().Take(slot);
  };
}

// The listing page of one day, shared by the front page and the day pages.
boost::asio::awaitable<void> renderListing(http::ResponseWriter& w,
                                           const std::vector<model::DisplayArticle>& articles,
                                           std::string_view title, std::string_view previous,
                                           std::string_view next) {
  tmpl::Map data;
  data.Set("title", tmpl::Value::String(title));
  data.Set("articles", tmpl::Value::List(articles));
  data.Set("previous", tmpl::Value::String(previous));
  data.Set("next", tmpl::Value::String(next));
  if (articles.size() < kLongListing) {
    render(w, kListingTemplate, data);
    co_return;
  }
  // The same bytes as a rendering straight into the response: the page, or
  // what came before a failure, then the failure's text.
  HeldBody body;
  errors::Error err;
  auto job = [&] { err = templateSet().Execute(body, kListingTemplate, tmpl::Value::OfMap(data)); };
  co_await onWorker(job);
  // Handed over a block at a time with a turn of the loop between: copying
  // megabytes at once would hold it as well.
  bool first = true;
  for (std::string& block : body.Blocks()) {
    if (!first) {
      co_await boost::asio::post(co_await boost::asio::this_coro::executor, boost::asio::use_awaitable);
    }
    first = false;
    if (w.Write(block)) co_return;
    std::string().swap(block);
  }
  if (err) http::Error(w, err.Text(), kStatusInternalServerError);
}

// The article number of an address; -1, which no article has, when the
// digits exceed the signed 64-bit range.
int64_t parseArticleID(std::string_view digits) {
  int64_t id = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
  if (ec != std::errc() || end != digits.data() + digits.size()) return -1;
  return id;
}

}  // namespace

bool ListingReadsContent(const tmpl::Set& templates) {
  return templates.MayReadField<model::DisplayArticle>(kListingTemplate, listingShape(), "Content");
}

void settleListingContent(const tmpl::Set& templates) {
  listingContent =
      ListingReadsContent(templates) ? database::ListingContent::kSelected : database::ListingContent::kLeftOut;
}

boost::asio::awaitable<void> rootHandler(http::ResponseWriter& w, http::Request&) {
  database::StoreHandle store = co_await database::Connect();
  // One reading of the clock for the day, the ages and the link back.
  const date::Time now = date::Now();
  RenderSlot slot;
  auto [articles, err] = co_await database::ArticlesForDay(store, now, listingContent, now, slotIfLong(slot));
  if (err) {
    failQuery(w, err, kStatusInternalServerError);
    co_return;
  }
  // Elapsed time, not a calendar day: the local date 24 hours ago.
  const std::string dayBefore = model::DayAddress(date::InLocal(now.unix_nanos - 24 * date::kHour));
  co_await renderListing(w, articles, "Pocetna", dayBefore, "/");
}

boost::asio::awaitable<void> dailyArticlesHandler(http::ResponseWriter& w, http::Request& r) {
  const auto [day, parseErr] = date::ParseIsoDate(r.PathValue("date"));
  if (parseErr) {
    http::Error(w, parseErr.Text(), kStatusNotFound);
    co_return;
  }
  const date::Time following = date::Add(day, 24 * date::kHour);
  const std::string dayBefore = model::DayAddress(date::Add(day, -24 * date::kHour));
  // Yesterday's page leads forward to the front page rather than to today's.
  const date::Time now = date::Now();
  const std::string dayAfter =
      date::IsoDate(following) == date::IsoDate(now) ? std::string("/") : model::DayAddress(following);
  const std::string title = "Arhivnik na dan " + date::IsoDate(day);

  database::StoreHandle store = co_await database::Connect();
  RenderSlot slot;
  auto [articles, err] = co_await database::ArticlesForDay(store, day, listingContent, now, slotIfLong(slot));
  if (err) {
    failQuery(w, err, kStatusInternalServerError);
    co_return;
  }
  co_await renderListing(w, articles, title, dayBefore, dayAfter);
}

boost::asio::awaitable<void> articleHandler(http::ResponseWriter& w, http::Request& r) {
  database::StoreHandle store = co_await database::Connect();
  const int64_t articleID = parseArticleID(r.PathValue("id"));
  const std::string_view articleSlug = r.PathValue("slug");

  // The lookup and its neighbours go to the database together; the
  // neighbours count only once the article is found, and their failures fall
  // back to "#" by themselves (only logged).
  auto [found, neighbours] = co_await database::ArticlePage(store, articleID, std::string(articleSlug));
  if (found.error) {
    failQuery(w, found.error, kStatusNotFound);
    co_return;
  }
  const model::DisplayArticle& article = found.value;

  tmpl::Map data;
  data.Set("title", tmpl::Value::String(article.Title));
  data.Set("article", tmpl::Value::Record(article));
  data.Set("previous", tmpl::Value::String(neighbours.previousUrl));
  data.Set("next", tmpl::Value::String(neighbours.nextUrl));
  render(w, "articleHTML", data);
}

}  // namespace server
