#include "database/articles.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "database/database.h"
#include "database/error_text.h"
#include "date/date.h"
#include "errors/errors.h"
#include "model/addresses.h"
#include "model/model.h"
#include "pg/pg.h"

namespace database {
namespace {

// The listing's content rule `LENGTH(content) > 10` as an exact equivalent
// that spares the server decompressing every content twice: a character takes
// at most 4 bytes in any server encoding, so more than 40 bytes means more
// than 10 characters, and only short contents are counted by character.
// NULL stays NULL on both sides of the OR, so such rows stay out as before.
constexpr std::string_view kArticlesForDaySql = R"(
        select id,title, content, slug, original_url, source_id, created_at from articles where created_at > $1 and created_at < $2 and (octet_length(content) > 40 OR LENGTH(content) > 10) order by id desc;
		)";
// The same listing without the text itself: the content column keeps its
// place and name, so a row that cannot be read fails on the same column with
// the same text, and is never NULL in a listed row.
constexpr std::string_view kArticlesForDayWithoutContentSql = R"(
        select id,title, ''::text as content, slug, original_url, source_id, created_at from articles where created_at > $1 and created_at < $2 and (octet_length(content) > 40 OR LENGTH(content) > 10) order by id desc;
		)";
constexpr std::string_view kArticleByIdSql = R"(
        select id,title, content, slug, original_url, source_id, created_at from articles where id = $1 and slug = $2;
		)";
// The neighbours give only their addresses, so their content stays in the
// database: only whether it is NULL, which makes the row unreadable (the
// link is then "#", and the failure logged) exactly as the text itself would.
constexpr std::string_view kPreviousArticleSql =
    "select id,title, case when content is null then null else ''::text end as content, slug, original_url, "
    "source_id, created_at from articles where id < $1 and id "
    "> $2 "
    "order by id desc limit 1;";
constexpr std::string_view kNextArticleSql =
    "select id,title, case when content is null then null else ''::text end as content, slug, original_url, "
    "source_id, created_at from articles where id < $1 and id "
    "> $2 "
    "order by id asc limit 1;";

constexpr std::string_view kMissingUrl = "#";
// Rows read between two turns of the loop: about a millisecond's work.
constexpr int kRowsPerSlice = 2000;
constexpr std::string_view kPrepareFailedLabel = "Err 1: ";
constexpr std::string_view kNoNextLabel = "Err 4: ";

// Reads the seven selected columns in order; `content` receives the content
// column. Text stays in the result: the fields are views. False for a row
// with a column that cannot be read, whose error scanArticle then gives:
// every other row reads without building an error.
bool readArticle(const pg::Rows& rows, int row, model::DisplayArticle& article, std::string_view& content) {
  std::string_view title, slug, originalUrl;
  if (!rows.GetInt(row, 0, article.ID) || !rows.GetText(row, 1, title) || !rows.GetText(row, 2, content) ||
      !rows.GetText(row, 3, slug) || !rows.GetText(row, 4, originalUrl) || !rows.GetInt(row, 5, article.SourceId) ||
      !rows.GetTime(row, 6, article.CreatedAt)) {
    return false;
  }
  article.Title = title;
  article.Slug = slug;
  article.OriginalUrl = originalUrl;
  return true;
}

// Reads the seven selected columns in order, stopping at the first that
// cannot be read; `content` receives the content column. Text stays in the
// result: the fields are views.
pg::Error scanArticle(const pg::Rows& rows, int row, model::DisplayArticle& article,
                      std::string_view& content) {
  std::string_view title, slug, originalUrl;
  if (auto err = rows.ReadInt(row, 0, article.ID)) return err;
  if (auto err = rows.ReadText(row, 1, title)) return err;
  if (auto err = rows.ReadText(row, 2, content)) return err;
  if (auto err = rows.ReadText(row, 3, slug)) return err;
  if (auto err = rows.ReadText(row, 4, originalUrl)) return err;
  if (auto err = rows.ReadInt(row, 5, article.SourceId)) return err;
  if (auto err = rows.ReadTime(row, 6, article.CreatedAt)) return err;
  article.Title = title;
  article.Slug = slug;
  article.OriginalUrl = originalUrl;
  return {};
}

// The first row of a single-row query's outcome.
errors::Error scanFirst(const pg::Outcome& outcome, model::DisplayArticle& article,
                        std::string_view& content) {
  if (outcome.error) return ToError(outcome.error);
  if (outcome.rows.Count() == 0) return errors::Error::New(std::string(kErrNoRows));
  if (readArticle(outcome.rows, 0, article, content)) return {};
  return ToError(scanArticle(outcome.rows, 0, article, content));
}

void fillDisplayFields(model::DisplayArticle& article, const date::Time& now) {
  article.FormatedCreatedAt = model::FormatCreatedAt(article.CreatedAt, now);
  article.SourceName = model::SourceName(article.SourceId);
}

// An article's content with its line breaks, and the result it was read from.
struct ArticleStorage {
  std::shared_ptr<const void> result;
  std::string content;
};

// One whole line at once, so that lines of concurrent requests do not mix.
void logLine(std::ostream& log, std::string_view label, const errors::Error& err) {
  std::string line(label);
  line += err.Text();
  line += '\n';
  log << line << std::flush;
}

// Preparing includes opening the connection, as the first statement of a
// handle does.
bool preparing(const pg::Error& err) {
  return err && (err.stage == pg::Stage::kConnect || err.stage == pg::Stage::kPrepare);
}

struct ArticleParams {
  explicit ArticleParams(int64_t id, std::string_view slug) : values{std::to_string(id), std::string(slug)} {}
  std::vector<std::string> values;
};

struct NeighbourParams {
  explicit NeighbourParams(int64_t id)
      // Saturates instead of overflowing; the server rejects such numbers anyway.
      : previous{std::to_string(id), "0"},
        next{std::to_string(model::NextWindowEnd(id)), std::to_string(id)} {}
  std::vector<std::string> previous;
  std::vector<std::string> next;
};

errors::Result<model::DisplayArticle> articleFrom(const pg::Outcome& outcome) {
  model::DisplayArticle article;
  std::string_view content;
  if (auto err = scanFirst(outcome, article, content)) return {{}, std::move(err)};
  const date::Time now = date::Now();
  if (content.find('\n') == std::string_view::npos) {
    article.Content = content;
    article.storage = outcome.rows.Keeper();
  } else {
    auto storage =
        std::make_shared<ArticleStorage>(ArticleStorage{outcome.rows.Keeper(), model::WithLineBreaks(content)});
    article.Content = storage->content;
    article.storage = std::move(storage);
  }
  fillDisplayFields(article, now);
  return {std::move(article), {}};
}

// The neighbour lookup's steps over the outcomes of its two statements, in
// the order a lookup one statement at a time would take them.
NeighbourUrls neighboursFrom(const pg::Outcome& previous, const pg::Outcome& next, std::ostream& log) {
  NeighbourUrls out{std::string(kMissingUrl), std::string(kMissingUrl), {}};
  model::DisplayArticle scratch;
  std::string_view content;
  if (auto err = scanFirst(previous, scratch, content)) {
    if (preparing(previous.error)) logLine(log, kPrepareFailedLabel, err);
    out.error = std::move(err);
    return out;
  }
  out.previousUrl = model::ArticleAddress(scratch.ID, scratch.Slug);
  if (auto err = scanFirst(next, scratch, content)) {
    logLine(log, preparing(next.error) ? kPrepareFailedLabel : kNoNextLabel, err);
    out.error = std::move(err);
    return out;
  }
  out.nextUrl = model::ArticleAddress(scratch.ID, scratch.Slug);
  return out;
}

}  // namespace

boost::asio::awaitable<errors::Result<std::vector<model::DisplayArticle>>> ArticlesForDay(
    StoreHandle& handle, date::Time day, ListingContent content, std::optional<date::Time> now,
    RowsArrived arrived) {
  std::vector<pg::Statement> statement;
  statement.push_back({std::string(content == ListingContent::kSelected ? kArticlesForDaySql
                                                                         : kArticlesForDayWithoutContentSql),
                       {date::IsoDate(day), date::IsoDate(date::AddDays(day, 1))}});
  const std::vector<pg::Outcome> outcomes = co_await handle.Run(std::move(statement));
  if (arrived && !outcomes[0].error) co_await arrived(outcomes[0].rows.Count());
  handle.Release();
  const pg::Outcome& outcome = outcomes[0];

  errors::Result<std::vector<model::DisplayArticle>> out;
  if (outcome.error) {
    out.error = ToError(outcome.error);
    co_return out;
  }
  const pg::Rows& rows = outcome.rows;
  const std::shared_ptr<const void> result = rows.Keeper();
  // One reading for the whole listing: a clock read per row costs more than
  // the row, and the rows of one page are read within microseconds.
  if (!now) now = date::Now();
  out.value.reserve(static_cast<size_t>(rows.Count()));
  for (int row = 0; row < rows.Count(); ++row) {
    // A long day is read in slices, letting the loop answer what waits.
    if (row > 0 && row % kRowsPerSlice == 0) {
      co_await boost::asio::post(co_await boost::asio::this_coro::executor, boost::asio::use_awaitable);
    }
    model::DisplayArticle& article = out.value.emplace_back();
    std::string_view text;
    if (!readArticle(rows, row, article, text)) {
      out.error = ToError(scanArticle(rows, row, article, text));
      out.value.pop_back();
      co_return out;
    }
    article.Content = text;
    article.storage = result;
    fillDisplayFields(article, *now);
  }
  co_return out;
}

boost::asio::awaitable<errors::Result<model::DisplayArticle>> ArticleByID(StoreHandle& handle, int64_t id,
                                                                          std::string slug) {
  std::vector<pg::Statement> statement;
  statement.push_back({std::string(kArticleByIdSql), ArticleParams(id, slug).values});
  const std::vector<pg::Outcome> outcomes = co_await handle.Run(std::move(statement));
  handle.Release();
  co_return articleFrom(outcomes[0]);
}

boost::asio::awaitable<NeighbourUrls> PreviousAndNextArticleUrlByID(StoreHandle& handle, int64_t id,
                                                                    std::ostream& log) {
  NeighbourParams params(id);
  std::vector<pg::Statement> statements;
  statements.push_back({std::string(kPreviousArticleSql), std::move(params.previous)});
  statements.push_back({std::string(kNextArticleSql), std::move(params.next)});
  const std::vector<pg::Outcome> outcomes = co_await handle.Run(std::move(statements));
  handle.Release();
  co_return neighboursFrom(outcomes[0], outcomes[1], log);
}

boost::asio::awaitable<ArticleAndNeighbours> ArticlePage(StoreHandle& handle, int64_t id, std::string slug,
                                                         std::ostream& log) {
  NeighbourParams neighbourParams(id);
  std::vector<pg::Statement> statements;
  statements.push_back({std::string(kArticleByIdSql), ArticleParams(id, slug).values});
  statements.push_back({std::string(kPreviousArticleSql), std::move(neighbourParams.previous)});
  statements.push_back({std::string(kNextArticleSql), std::move(neighbourParams.next)});
  const std::vector<pg::Outcome> outcomes = co_await handle.Run(std::move(statements));
  handle.Release();

  ArticleAndNeighbours out{articleFrom(outcomes[0]),
                           {std::string(kMissingUrl), std::string(kMissingUrl), {}}};
  if (!out.article.error) out.neighbours = neighboursFrom(outcomes[1], outcomes[2], log);
  co_return out;
}

}  // namespace database
