#include "database/articles.h"

#include <array>
#include <cstdint>
#include <iostream>
#include <limits>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "database/database.h"
#include "date/date.h"
#include "errors/errors.h"
#include "model/model.h"
#include "pg/pg.h"

namespace database {
namespace {

constexpr std::string_view kArticlesForDaySql = R"(
        select id,title, content, slug, original_url, source_id, created_at from articles where created_at > $1 and created_at < $2 and LENGTH(content) > 10 order by id desc;
		)";
constexpr std::string_view kArticleByIdSql = R"(
        select id,title, content, slug, original_url, source_id, created_at from articles where id = $1 and slug = $2;
		)";
constexpr std::string_view kPreviousArticleSql =
    "select id,title, content, slug, original_url, source_id, created_at from articles where id < $1 and id > $2 "
    "order by id desc limit 1;";
constexpr std::string_view kNextArticleSql =
    "select id,title, content, slug, original_url, source_id, created_at from articles where id < $1 and id > $2 "
    "order by id asc limit 1;";

constexpr std::string_view kMissingUrl = "#";
constexpr std::string_view kPrepareFailedLabel = "Err 1: ";
constexpr std::string_view kNoNextLabel = "Err 4: ";
// A next article further than this many numbers away is not looked for.
constexpr int64_t kNextWindow = 1000;
constexpr std::string_view kLineBreak = "<br>\n";

// Reads the seven selected columns in order, stopping at the first that
// cannot be read; `content` receives the content column.
errors::Error scanArticle(const pg::Rows& rows, int row, model::DisplayArticle& article, std::string& content) {
  if (auto err = rows.ReadInt(row, 0, article.ID)) return err;
  if (auto err = rows.ReadText(row, 1, article.Title)) return err;
  if (auto err = rows.ReadText(row, 2, content)) return err;
  if (auto err = rows.ReadText(row, 3, article.Slug)) return err;
  if (auto err = rows.ReadText(row, 4, article.OriginalUrl)) return err;
  if (auto err = rows.ReadInt(row, 5, article.SourceId)) return err;
  return rows.ReadTime(row, 6, article.CreatedAt);
}

// The first row of a single-row query's result.
errors::Error scanFirst(const errors::Result<pg::Rows>& result, model::DisplayArticle& article,
                        std::string& content) {
  if (result.error) return result.error;
  if (result.value.Count() == 0) return errors::Error::New(std::string(pg::kErrNoRows));
  return scanArticle(result.value, 0, article, content);
}

void fillDisplayFields(model::DisplayArticle& article, const date::Time& now) {
  article.FormatedCreatedAt = model::FormatCreatedAt(article.CreatedAt, now);
  article.SourceName = model::SourceName(article.SourceId);
}

std::string withLineBreaks(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    if (c == '\n') {
      out += kLineBreak;
    } else {
      out += c;
    }
  }
  return out;
}

std::string articleUrl(const model::DisplayArticle& article) {
  std::string url = "/";
  url += std::to_string(article.ID);
  url += '/';
  url += article.Slug;
  return url;
}

// One whole line at once, so that lines of concurrent requests do not mix.
void logLine(std::ostream& log, std::string_view label, const errors::Error& err) {
  std::string line(label);
  line += err.Text();
  line += '\n';
  log << line << std::flush;
}

}  // namespace

errors::Result<std::vector<model::DisplayArticle>> ArticlesForDay(StoreHandle& handle, const date::Time& day) {
  errors::Result<std::vector<model::DisplayArticle>> out;
  if (auto err = handle.Prepare(kArticlesForDaySql)) {
    out.error = std::move(err);
    return out;
  }
  const std::array<std::string, 2> params = {date::IsoDate(day), date::IsoDate(date::AddDays(day, 1))};
  auto [rows, err] = handle.Execute(kArticlesForDaySql, params);
  if (err) {
    out.error = std::move(err);
    return out;
  }
  out.value.reserve(static_cast<size_t>(rows.Count()));
  for (int row = 0; row < rows.Count(); ++row) {
    model::DisplayArticle article;
    if (auto scan_err = scanArticle(rows, row, article, article.Content)) {
      out.error = std::move(scan_err);
      return out;
    }
    fillDisplayFields(article, date::Now());
    out.value.push_back(std::move(article));
  }
  return out;
}

errors::Result<model::DisplayArticle> ArticleByID(StoreHandle& handle, int64_t id, std::string_view slug) {
  if (auto err = handle.Prepare(kArticleByIdSql)) return {{}, std::move(err)};
  const std::array<std::string, 2> params = {std::to_string(id), std::string(slug)};
  const auto result = handle.Execute(kArticleByIdSql, params);
  model::DisplayArticle article;
  std::string content;
  if (auto err = scanFirst(result, article, content)) return {{}, std::move(err)};
  const date::Time now = date::Now();
  article.Content = withLineBreaks(content);
  fillDisplayFields(article, now);
  return {std::move(article), {}};
}

NeighbourUrls PreviousAndNextArticleUrlByID(StoreHandle& handle, int64_t id) {
  return PreviousAndNextArticleUrlByID(handle, id, std::cout);
}

NeighbourUrls PreviousAndNextArticleUrlByID(StoreHandle& handle, int64_t id, std::ostream& log) {
  NeighbourUrls out{std::string(kMissingUrl), std::string(kMissingUrl), {}};
  if (auto err = handle.Prepare(kPreviousArticleSql)) {
    logLine(log, kPrepareFailedLabel, err);
    out.error = std::move(err);
    return out;
  }
  model::DisplayArticle scratch;
  std::string content;
  const std::array<std::string, 2> previous_params = {std::to_string(id), "0"};
  if (auto err = scanFirst(handle.Execute(kPreviousArticleSql, previous_params), scratch, content)) {
    out.error = std::move(err);
    return out;
  }
  out.previousUrl = articleUrl(scratch);

  if (auto err = handle.Prepare(kNextArticleSql)) {
    logLine(log, kPrepareFailedLabel, err);
    out.error = std::move(err);
    return out;
  }
  // Saturates instead of overflowing; the server rejects such numbers anyway.
  const int64_t upper = id > std::numeric_limits<int64_t>::max() - kNextWindow
                            ? std::numeric_limits<int64_t>::max()
                            : id + kNextWindow;
  const std::array<std::string, 2> next_params = {std::to_string(upper), std::to_string(id)};
  if (auto err = scanFirst(handle.Execute(kNextArticleSql, next_params), scratch, content)) {
    logLine(log, kNoNextLabel, err);
    out.error = std::move(err);
    return out;
  }
  out.nextUrl = articleUrl(scratch);
  return out;
}

}  // namespace database
