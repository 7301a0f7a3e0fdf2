#include "server/articles.h"

#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>

#include "database/articles.h"
#include "database/database.h"
#include "date/date.h"
#include "server/page_data.h"
#include "server/server.h"

namespace server {
namespace {

constexpr int kStatusNotFound = 404;
constexpr int kStatusInternalServerError = 500;
constexpr std::string_view kDayPrefix = "/dan/";

// Streams a rendering into the response as the template produces it.
class ResponseBody final : public tmpl::Writer {
 public:
  explicit ResponseBody(http::ResponseWriter& w) : w_(w) {}
  errors::Error Write(std::string_view bytes) override { return w_.Write(bytes); }

 private:
  http::ResponseWriter& w_;
};

void render(http::ResponseWriter& w, std::string_view name, const tmpl::Map& data) {
  ResponseBody body(w);
  if (errors::Error err = templateSet().Execute(body, name, tmpl::Value::OfMap(data))) {
    http::Error(w, err.Text(), kStatusInternalServerError);
  }
}

std::string dayAddress(const date::Time& day) { return std::string(kDayPrefix) + date::IsoDate(day); }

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

// The listing page of one day, shared by the front page and the day pages.
void renderListing(http::ResponseWriter& w, const std::vector<model::DisplayArticle>& articles,
                   std::string_view title, std::string_view previous, std::string_view next) {
  tmpl::Map data;
  data.Set("title", tmpl::Value::String(title));
  data.Set("articles", tmpl::Value::List(articles));
  data.Set("previous", tmpl::Value::String(previous));
  data.Set("next", tmpl::Value::String(next));
  render(w, kListingTemplate, data);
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
  auto [store, connectErr] = co_await database::Connect();
  if (connectErr) {
    http::Error(w, connectErr.Text(), kStatusInternalServerError);
    co_return;
  }
  auto [articles, err] = co_await database::ArticlesForDay(store, date::Now(), listingContent);
  if (err) {
    http::Error(w, err.Text(), kStatusInternalServerError);
    co_return;
  }
  // Elapsed time, not a calendar day: the local date 24 hours ago.
  const date::Time now = date::Now();
  const std::string dayBefore = dayAddress(date::InLocal(now.unix_nanos - 24 * date::kHour));
  renderListing(w, articles, "Pocetna", dayBefore, "/");
}

boost::asio::awaitable<void> dailyArticlesHandler(http::ResponseWriter& w, http::Request& r) {
  const auto [day, parseErr] = date::ParseIsoDate(r.PathValue("date"));
  if (parseErr) {
    http::Error(w, parseErr.Text(), kStatusNotFound);
    co_return;
  }
  const date::Time following = date::Add(day, 24 * date::kHour);
  const std::string dayBefore = dayAddress(date::Add(day, -24 * date::kHour));
  // Yesterday's page leads forward to the front page rather than to today's.
  const std::string dayAfter =
      date::IsoDate(following) == date::IsoDate(date::Now()) ? std::string("/") : dayAddress(following);
  const std::string title = "Arhivnik na dan " + date::IsoDate(day);

  auto [store, connectErr] = co_await database::Connect();
  if (connectErr) {
    http::Error(w, connectErr.Text(), kStatusInternalServerError);
    co_return;
  }
  auto [articles, err] = co_await database::ArticlesForDay(store, day, listingContent);
  if (err) {
    http::Error(w, err.Text(), kStatusInternalServerError);
    co_return;
  }
  renderListing(w, articles, title, dayBefore, dayAfter);
}

boost::asio::awaitable<void> articleHandler(http::ResponseWriter& w, http::Request& r) {
  auto [store, connectErr] = co_await database::Connect();
  if (connectErr) {
    http::Error(w, connectErr.Text(), kStatusInternalServerError);
    co_return;
  }
  const int64_t articleID = parseArticleID(r.PathValue("id"));
  const std::string_view articleSlug = r.PathValue("slug");

  // The lookup and its neighbours go to the database together; the
  // neighbours count only once the article is found, and their failures fall
  // back to "#" by themselves (only logged).
  auto [found, neighbours] = co_await database::ArticlePage(store, articleID, articleSlug);
  if (found.error) {
    http::Error(w, found.error.Text(), kStatusNotFound);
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
