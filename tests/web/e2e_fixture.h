// Shared set-up of the end-to-end tests: a fresh working directory with the
// templates a test wants, the web binary started in it, the test cluster's
// `articles` table filled with rows, and requests to 127.0.0.1:8080.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/http_client.h"
#include "pg/pg.h"
#include "web_process.h"

namespace webtest {

inline constexpr int kSitePort = 8080;
// The program's database port is fixed; the cluster must be there for the
// tests that read articles.
inline constexpr int kProgramDatabasePort = 5432;

struct ArticleRow {
  int64_t id;
  std::string title;
  std::string content;
  std::string slug;
  int64_t source_id;
  std::string created_at;  // timestamp without time zone, as text
  std::string original_url = "";  // empty: https://example.com/ + slug
};

class SiteTest : public testing::Test {
 protected:
  void TearDown() override;

  // Files (relative path -> content) of the working directory the binary runs in.
  void StartSite(const std::map<std::string, std::string>& files, const std::vector<std::string>& env = {},
                 WebProcess::Output output = WebProcess::Output::kFile);
  // Starts the site with the templates that print the page data line by line.
  void StartProbeSite(const std::vector<std::string>& env = {});
  // Skips the test when the test cluster is not where the program looks.
  bool DatabaseAtProgramPort();
  // Empties `articles` and inserts `rows`.
  void LoadArticles(const std::vector<ArticleRow>& rows);

  testsupport::Response Get(const std::string& target);
  testsupport::Response Request(const std::string& method, const std::string& target);

  std::filesystem::path workdir_;
  std::unique_ptr<WebProcess> site_;
};

// The value of "key=value" lines in a probe page, in order of appearance.
std::vector<std::string> ProbeValues(const std::string& body, const std::string& key);
std::string ProbeValue(const std::string& body, const std::string& key);

std::string ReadTextFile(const std::filesystem::path& path);

// A connection to the test cluster's database as the program's role, for
// tests that change what the program sees (rows, locks).
std::unique_ptr<pg::Conn> OpenAdminConnection();

// The templates that print the page data line by line.
const std::map<std::string, std::string>& ProbeTemplateFiles();

// A GET of `target` that asks the server to close the connection after it.
std::string GetRequest(std::string_view target);

// Holds an exclusive lock on `articles` while it lives, so that every
// statement of the site on it waits.
class TableLock final {
 public:
  TableLock();
  TableLock(const TableLock&) = delete;
  TableLock& operator=(const TableLock&) = delete;
  ~TableLock() { Release(); }

  // Whether the lock was taken.
  bool held() const { return held_; }
  void Release();

 private:
  std::unique_ptr<pg::Conn> admin_;
  bool held_ = false;
};

// The site over two articles of 2024-03-09: 5 "prvi" at 07:05 and 7 "drugi"
// at 08:00; skipped when the test cluster is not at the program's port.
class TwoArticlesSiteTest : public SiteTest {
 protected:
  void SetUp() override;
};

}  // namespace webtest
