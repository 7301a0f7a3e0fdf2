// The tests' store fixture: an empty `articles` table made from the schema
// file for each test, a store of the test's own on an event loop of its own,
// and an administrator connection for setting rows up.
#pragma once

// Boost 1.74's awaitable.hpp uses std::exchange without including <utility>.
#include <utility>

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <cstdint>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <memory>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "database/articles.h"
#include "database/database.h"
#include "date/date.h"
#include "errors/errors.h"
#include "model/model.h"
#include "pg/pg.h"
#include "support/closed_port.h"
#include "support/run_on.h"

namespace dbtest {

inline std::string TestPort() {
  const char* port = std::getenv("TEST_PG_PORT");
  return port ? port : "";
}

inline database::Settings TestSettings() {
  database::Settings settings = database::FixedSettings();
  settings.port = std::stoi(TestPort());
  return settings;
}

using testsupport::ClosedPort;

using testsupport::RunOn;
using testsupport::RunTogether;

// The statements of db/schema.sql, comments dropped.
inline std::vector<std::string> SchemaStatements() {
  std::ifstream file(SCHEMA_FILE);
  std::string text, line;
  while (std::getline(file, line)) {
    if (!line.starts_with("--")) text += line + "\n";
  }
  std::vector<std::string> statements;
  std::istringstream parts(text);
  for (std::string part; std::getline(parts, part, ';');) {
    if (part.find_first_not_of(" \n\t") != std::string::npos) statements.push_back(part);
  }
  return statements;
}

struct Row {
  int64_t id;
  std::string title;
  std::string content;
  std::string slug;
  std::string created_at;
  int64_t source_id = 1;
};

// Restarts the cluster (fast), cutting every open connection.
inline bool RestartServer() {
  const char* script = std::getenv("TEST_PG_SCRIPT");
  const char* dir = std::getenv("TEST_PG_DIR");
  if (script == nullptr || dir == nullptr) return false;
  const std::string command = "bash '" + std::string(script) + "' restart '" + dir + "' >/dev/null";
  return std::system(command.c_str()) == 0;
}

// Each test starts from an empty `articles` table made from the schema file,
// with the database's default time zone, and its own store.
class ArticlesTest : public testing::Test {
 protected:
  static pg::Params AdminParams() {
    return {{"host", "localhost"},      {"port", TestPort()},   {"user", "tabloteka"},
            {"dbname", "tablotekaweb"}, {"sslmode", "disable"}, {"password", *TestSettings().password}};
  }

  void SetUp() override {
    auto [conn, err] = pg::Conn::Open(AdminParams());
    ASSERT_FALSE(err) << err.Text();
    admin_ = std::move(conn);
    Exec("drop table if exists articles");
    for (const std::string& statement : SchemaStatements()) Exec(statement);
    Exec("alter database tablotekaweb reset timezone");
    store_ = std::make_unique<database::Store>(TestSettings());
  }

  // Some tests drop or alter the table; the other programs sharing the
  // cluster find it as the schema makes it.
  // A connection of its own: a test may have restarted the server.
  void TearDown() override {
    auto [conn, err] = pg::Conn::Open(AdminParams());
    ASSERT_FALSE(err) << err.Text();
    admin_ = std::move(conn);
    Exec("drop table if exists articles");
    for (const std::string& statement : SchemaStatements()) Exec(statement);
  }

  void Exec(std::string_view sql, const std::vector<std::string>& params = {}) {
    auto result = admin_->Execute(sql, params);
    ASSERT_FALSE(result.error) << sql << ": " << result.error.Text();
  }

  void Insert(const std::vector<Row>& rows) {
    for (const Row& row : rows) {
      Exec(
          "insert into articles (id, title, content, slug, original_url, source_id, created_at)"
          " values ($1, $2, $3, $4, $5, $6, $7)",
          {std::to_string(row.id), row.title, row.content, row.slug, "https://example.com/" + row.slug,
           std::to_string(row.source_id), row.created_at});
    }
  }

  template <class T>
  T Await(boost::asio::awaitable<T> task) {
    return RunOn(loop_, std::move(task));
  }

  database::StoreHandle Handle() {
    return Await(store_->Connect());
  }

  errors::Result<std::vector<model::DisplayArticle>> ArticlesForDay(
      database::StoreHandle& handle, const date::Time& day,
      database::ListingContent content = database::ListingContent::kSelected) {
    return Await(database::ArticlesForDay(handle, day, content));
  }
  errors::Result<model::DisplayArticle> ArticleByID(database::StoreHandle& handle, int64_t id,
                                                    std::string_view slug) {
    return Await(database::ArticleByID(handle, id, std::string(slug)));
  }
  database::NeighbourUrls Neighbours(database::StoreHandle& handle, int64_t id, std::ostream& log) {
    return Await(database::PreviousAndNextArticleUrlByID(handle, id, log));
  }
  database::ArticleAndNeighbours Page(database::StoreHandle& handle, int64_t id, std::string_view slug,
                                      std::ostream& log) {
    return Await(database::ArticlePage(handle, id, std::string(slug), log));
  }

  static std::vector<int64_t> Ids(const std::vector<model::DisplayArticle>& articles) {
    std::vector<int64_t> ids;
    for (const auto& article : articles) ids.push_back(article.ID);
    return ids;
  }

  boost::asio::io_context loop_{1};
  std::unique_ptr<pg::Conn> admin_;
  std::unique_ptr<database::Store> store_;
};

inline constexpr std::string_view kLongContent = "long enough content";
inline const date::Time kMarch9 = date::UtcDate(2024, 3, 9);

}  // namespace dbtest
