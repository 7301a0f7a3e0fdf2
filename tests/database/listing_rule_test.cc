// The day listing's content rule, `(octet_length(content) > 40 OR
// LENGTH(content) > 10)`, against the original `LENGTH(content) > 10`: the
// same rows in the same order, on crafted contents around both bounds and on
// a few thousand generated ones; and the listing without its content against
// the one with it.
#include "database/articles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "date/date.h"
#include "fixture.h"
#include "pg/pg.h"

namespace {

using dbtest::ArticlesTest;

// The listing statement as first written.
constexpr std::string_view kOriginalListing =
    "select id,title, content, slug, original_url, source_id, created_at from articles where created_at > $1 "
    "and "
    "created_at < $2 and LENGTH(content) > 10 order by id desc;";
constexpr std::string_view kEquivalentListing =
    "select id,title, content, slug, original_url, source_id, created_at from articles where created_at > $1 "
    "and "
    "created_at < $2 and (octet_length(content) > 40 OR LENGTH(content) > 10) order by id desc;";

std::string Repeat(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

class ListingRuleTest : public ArticlesTest {
 protected:
  // Every field the same, but no content where it was left out.
  static void ExpectSameButContent(const std::vector<model::DisplayArticle>& without,
                                   const std::vector<model::DisplayArticle>& with) {
    ASSERT_EQ(without.size(), with.size());
    for (size_t i = 0; i < with.size(); ++i) {
      const model::DisplayArticle &a = without[i], &b = with[i];
      EXPECT_EQ(a.ID, b.ID);
      EXPECT_EQ(a.Title.View(), b.Title.View());
      EXPECT_EQ(a.Content.View(), "") << a.ID;
      EXPECT_EQ(a.Slug.View(), b.Slug.View());
      EXPECT_EQ(a.OriginalUrl.View(), b.OriginalUrl.View());
      EXPECT_EQ(a.SourceId, b.SourceId);
      EXPECT_EQ(date::ToString(a.CreatedAt), date::ToString(b.CreatedAt));
      EXPECT_EQ(a.FormatedCreatedAt.View(), b.FormatedCreatedAt.View());
      EXPECT_EQ(a.SourceName.View(), b.SourceName.View());
    }
  }

  // Every column of every row, as text, in the server's order.
  std::vector<std::vector<std::string>> Listing(std::string_view sql, const std::string& from,
                                                const std::string& to) {
    auto [rows, err] = admin_->Execute(sql, std::vector<std::string>{from, to});
    EXPECT_FALSE(err) << err.Text();
    std::vector<std::vector<std::string>> out;
    for (int row = 0; row < rows.Count(); ++row) {
      std::vector<std::string>& fields = out.emplace_back();
      for (int col = 0; col < rows.Columns(); ++col) {
        fields.push_back(rows.IsNull(row, col) ? "<null>" : std::string(rows.Text(row, col)));
      }
    }
    return out;
  }

  std::vector<int64_t> OriginalIds(const date::Time& day) {
    std::vector<int64_t> ids;
    for (const auto& fields :
         Listing(kOriginalListing, date::IsoDate(day), date::IsoDate(date::AddDays(day, 1)))) {
      ids.push_back(std::stoll(fields[0]));
    }
    return ids;
  }
};

TEST_F(ListingRuleTest, SameRowsInTheSameOrderAsTheOriginalRule) {
  // One character each of 1, 2, 3 and 4 bytes, and a combining accent (two
  // bytes, a character of its own).
  const std::string a = "a", c2 = "č", c3 = "€", c4 = "😀", accent = "\xcc\x81";
  struct Crafted {
    std::string content;
    bool listed;
  };
  const Crafted crafted[] = {
      {"", false},
      {Repeat(a, 10), false},
      {Repeat(a, 11), true},
      {Repeat(c4, 10), false},          // 10 characters in 40 bytes
      {Repeat(c4, 10) + a, true},       // 11 characters in 41 bytes
      {Repeat(c4, 9) + c2 + c2, true},  // 11 characters in 40 bytes
      {Repeat(c4, 9) + c3, false},      // 10 characters in 39 bytes
      {Repeat(c3, 10), false},          // 30 bytes
      {Repeat(c3, 11), true},           // 33 bytes
      {Repeat(c2, 10) + accent, true},  // the accent counts: 11 in 22 bytes
      {Repeat(a, 9) + accent, false},   // 10 characters in 11 bytes
      {Repeat(c4, 12), true},           // 48 bytes
      {Repeat(a, 41), true},
  };
  std::vector<dbtest::Row> rows;
  int64_t id = 1;
  for (const Crafted& row : crafted) {
    rows.push_back({id++, "crafted", row.content, "s", "2024-03-09 12:00:00"});
  }
  Insert(rows);
  Exec("insert into articles values (100, 'no content', null, 's', 'u', 1, '2024-03-09 12:00:00')");
  // A few thousand more over three days: 0 to 14 characters drawn from the
  // five kinds above, every 17th content NULL, every 97th at midnight.
  Exec(
      "insert into articles select 1000 + g, 'generated ' || g,"
      " case when g % 17 = 0 then null else (select coalesce(string_agg(substr('a" +
      c2 + c3 + c4 + accent +
      "', 1 + (g * 7 + i * 13) % 5, 1), ''), '') from generate_series(1, g % 15) i) end,"
      " 'g' || g, 'u', g % 4,"
      " case when g % 97 = 0 then timestamp '2024-03-08' + (g % 3) * interval '1 day'"
      " else timestamp '2024-03-08' + (g * 3607 % 259200) * interval '1 second' end"
      " from generate_series(1, 4000) g");

  const std::vector<int64_t> crafted_ids = OriginalIds(dbtest::kMarch9);
  for (size_t i = 0; i < std::size(crafted); ++i) {
    const bool listed =
        std::find(crafted_ids.begin(), crafted_ids.end(), static_cast<int64_t>(i + 1)) != crafted_ids.end();
    EXPECT_EQ(listed, crafted[i].listed) << "crafted row " << i + 1 << " under the original rule";
  }

  // The whole range at once, every column.
  const auto original = Listing(kOriginalListing, "2024-03-01", "2024-03-31");
  // Both sides of the rule are well represented among the 4,000.
  EXPECT_GT(original.size(), 500u);
  EXPECT_LT(original.size(), 3500u);
  EXPECT_EQ(Listing(kEquivalentListing, "2024-03-01", "2024-03-31"), original);

  // Day by day through the store's own statements, with and without content.
  auto handle = Handle();
  for (int day = 7; day <= 11; ++day) {
    const date::Time when = date::UtcDate(2024, 3, day);
    auto [articles, err] = ArticlesForDay(handle, when);
    ASSERT_FALSE(err) << err.Text();
    EXPECT_EQ(Ids(articles), OriginalIds(when)) << date::IsoDate(when);
    auto [without, without_err] = ArticlesForDay(handle, when, database::ListingContent::kLeftOut);
    ASSERT_FALSE(without_err) << without_err.Text();
    ExpectSameButContent(without, articles);
  }
}

TEST_F(ListingRuleTest, WithoutContentTheSameRowsAndFailures) {
  struct Case {
    std::string_view update;  // applied to the middle one of three rows
    std::string error;
  };
  const std::string scan = "sql: Scan error on column index ";
  const Case cases[] = {
      {"", ""},
      {"title = null", scan + "1, name \"title\": converting NULL to string is unsupported"},
      {"slug = null", scan + "3, name \"slug\": converting NULL to string is unsupported"},
      {"original_url = null", scan + "4, name \"original_url\": converting NULL to string is unsupported"},
      {"source_id = null", scan + "5, name \"source_id\": converting NULL to int is unsupported"},
      {"content = null", ""},  // not listed
      {"content = 'short'", ""},
  };
  auto handle = Handle();
  for (const Case& c : cases) {
    Exec("truncate articles");
    Insert({{1, "a", std::string(dbtest::kLongContent), "a", "2024-03-09 10:00:00"},
            {2, "b", std::string(dbtest::kLongContent), "b", "2024-03-09 11:00:00"},
            {3, "c", std::string(dbtest::kLongContent), "c", "2024-03-09 12:00:00"}});
    if (!c.update.empty()) Exec("update articles set " + std::string(c.update) + " where id = 2");
    auto [with, with_err] = ArticlesForDay(handle, dbtest::kMarch9);
    auto [without, without_err] = ArticlesForDay(handle, dbtest::kMarch9, database::ListingContent::kLeftOut);
    EXPECT_EQ(with_err.Text(), c.error) << c.update;
    EXPECT_EQ(without_err.Text(), c.error) << c.update;
    ExpectSameButContent(without, with);
  }
  Exec("drop table articles");
  auto [without, err] = ArticlesForDay(handle, dbtest::kMarch9, database::ListingContent::kLeftOut);
  EXPECT_EQ(err.Text(), "pq: relation \"articles\" does not exist");
  EXPECT_TRUE(without.empty());
}

}  // namespace
