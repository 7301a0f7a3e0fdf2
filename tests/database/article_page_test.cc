// The article page's pipelined call against the lookups one after another,
// and the pipelined pages after a server restart.
#include "database/articles.h"

#include <gtest/gtest.h>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "database/database.h"
#include "fixture.h"
#include "model/model.h"

namespace {

using dbtest::ArticlesTest;
using dbtest::kLongContent;

// Compares field by field, so that a failure names the field that differs; `where` tells which of
// the many cases it came from.
void ExpectSameArticle(const model::DisplayArticle& a, const model::DisplayArticle& b,
                       const std::string& where) {
  EXPECT_EQ(a.ID, b.ID) << where;
  EXPECT_EQ(a.Title, b.Title) << where;
  EXPECT_EQ(a.Content, b.Content) << where;
  EXPECT_EQ(a.Slug, b.Slug) << where;
  EXPECT_EQ(a.OriginalUrl, b.OriginalUrl) << where;
  EXPECT_EQ(a.SourceId, b.SourceId) << where;
  EXPECT_EQ(a.CreatedAt, b.CreatedAt) << where;
  EXPECT_EQ(a.FormatedCreatedAt.View(), b.FormatedCreatedAt.View()) << where;
  EXPECT_EQ(a.SourceName, b.SourceName) << where;
}

class ArticlePageTest : public ArticlesTest {
 protected:
  // ArticleByID, then PreviousAndNextArticleUrlByID only when it succeeded,
  // against ArticlePage: the same record, links, errors and log lines.
  void ExpectSameAsOneAfterAnother(int64_t id, std::string_view slug) {
    const std::string where = std::to_string(id) + "/" + std::string(slug);
    auto handle = Handle();
    // Each way of loading gets its own log, so that the lines they write can be compared at the
    // end.
    std::ostringstream sequential_log, pipelined_log;
    auto [article, err] = ArticleByID(handle, id, slug);
    // These are the links expected when the article lookup fails and the neighbour lookup is
    // skipped; the pipelined page has to come back with the same "#" links and no neighbour error.
    database::NeighbourUrls neighbours{"#", "#", {}};
    if (!err) neighbours = Neighbours(handle, id, sequential_log);

    const database::ArticleAndNeighbours page = Page(handle, id, slug, pipelined_log);
    // Errors are compared by text, so both ways must fail with the same message and not merely
    // both fail.
    EXPECT_EQ(page.article.error.Text(), err.Text()) << where;
    ExpectSameArticle(page.article.value, article, where);
    EXPECT_EQ(page.neighbours.nextUrl, neighbours.nextUrl) << where;
    EXPECT_EQ(page.neighbours.previousUrl, neighbours.previousUrl) << where;
    EXPECT_EQ(page.neighbours.error.Text(), neighbours.error.Text()) << where;
    EXPECT_EQ(pipelined_log.str(), sequential_log.str()) << where;
  }
};

TEST_F(ArticlePageTest, PipelinedPageMatchesTheLookupsOneAfterAnother) {
  // Ids 10 and 3099 are the ends of the table, with a neighbour on one side only. The gaps between
  // the others differ widely, from 10 up to 1000, and the slugs include a space and a question
  // mark, which end up in the links of neighbouring pages.
  Insert({
      {10, "a", "two\nlines", "lowest", "2024-03-09 07:05:00"},
      {20, "b", "short", "a b", "2024-01-01 07:05:00", 3},
      {30, "c", std::string(kLongContent), "what?", "2024-03-09 07:05:00"},
      {100, "d", std::string(kLongContent), "hundred", "2024-03-09 07:05:00"},
      {1100, "e", std::string(kLongContent), "far", "2024-03-09 07:05:00"},
      {2100, "f", std::string(kLongContent), "near", "2024-03-09 07:05:00"},
      {3099, "g", std::string(kLongContent), "highest", "2024-03-09 07:05:00"},
  });
  // Goes in by plain SQL to put a null in the second column. Its id lies between 30 and 100, so
  // the row also stands next to those two articles and not only in its own case.
  Exec("insert into articles values (40, null, 'untitled', 'untitled', 'u', 1, '2024-03-09')");
  struct Case {
    int64_t id;
    std::string_view slug;
  };
  // Id 30 appears with its own slug and with a wrong one, so the slug has to count in the lookup
  // as well as the id. Id 25 does not exist at all, though it has rows on both sides.
  const Case cases[] = {
      {10, "lowest"},   {20, "a b"},       {30, "what?"}, {100, "hundred"}, {1100, "far"},
      {2100, "near"},   {3099, "highest"}, {30, "other"},  // no such article: no neighbours, nothing logged
      {40, "untitled"},                                    // unreadable article
      {25, "none"},
  };
  for (const Case& c : cases) ExpectSameAsOneAfterAnother(c.id, c.slug);

  // Without the table every statement fails the same way.
  Exec("drop table articles");
  // Article 30 was found a moment ago, so the missing table is the only thing that can make it
  // fail now.
  ExpectSameAsOneAfterAnother(30, "what?");
}

TEST_F(ArticlePageTest, RestartWithAnIdlePoolCostsNoPage) {
  constexpr int kIdle = 4;
  constexpr int kPages = 40;
  Insert({{1, "a", std::string(kLongContent), "prvi", "2024-03-09 07:05:00"},
          {2, "b", std::string(kLongContent), "drugi", "2024-03-09 07:05:00"},
          {3, "c", std::string(kLongContent), "treci", "2024-03-09 07:05:00"}});
  store_ = std::make_unique<database::Store>(dbtest::TestSettings(), kIdle);
  // Pages at the same time, so that the pool keeps that many connections,
  // each with the page's statements prepared. Each handle first takes a
  // connection of its own and keeps it until all four have one: a page done
  // early gives its connection back, and a later page would reuse it.
  int holding = 0;
  const int finished = dbtest::RunTogether(
      loop_, kIdle,
      [&](int) -> boost::asio::awaitable<void> {
        auto handle = co_await store_->Connect();
        auto [rows, taken] = co_await handle.Query("select 1", {});
        EXPECT_FALSE(taken) << taken.Text();
        ++holding;
        boost::asio::steady_timer pause(loop_);
        while (holding < kIdle) {
          pause.expires_after(std::chrono::milliseconds(5));
          co_await pause.async_wait(boost::asio::use_awaitable);
        }
        std::ostringstream log;
        auto page = co_await database::ArticlePage(handle, 2, "drugi", log);
        EXPECT_FALSE(page.article.error) << page.article.error.Text();
      },
      std::chrono::seconds(60));
  ASSERT_EQ(finished, kIdle);
  ASSERT_EQ(Await(store_->OpenCount()), static_cast<size_t>(kIdle));
  ASSERT_TRUE(dbtest::RestartServer());

  int failures = 0;
  for (int i = 0; i < kPages; ++i) {
    auto handle = Handle();
    std::ostringstream log;
    const database::ArticleAndNeighbours page = Page(handle, 2, "drugi", log);
    if (page.article.error || page.neighbours.error) {
      ++failures;
      ADD_FAILURE() << "page " << i << ": " << page.article.error.Text() << page.neighbours.error.Text();
    }
    EXPECT_EQ(page.article.value.Title, "b");
    EXPECT_EQ(page.neighbours.previousUrl, "/1/prvi");
    EXPECT_EQ(page.neighbours.nextUrl, "/3/treci");
    EXPECT_EQ(log.str(), "");
  }
  EXPECT_EQ(failures, 0);
}

}  // namespace
