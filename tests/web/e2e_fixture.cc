/*
 * Prepares and queries a running site for the end-to-end tests. LoadArticles fills the articles
 * table over an admin connection, and StartSite writes the given files into a new temporary
 * directory, starts the binary there and waits for its port. Request sends raw HTTP to that port,
 * and ProbeValues picks key=value lines out of the page that the probe templates print. workdir_
 * and site_ hold the current run, and TearDown drops both. TableLock uses a connection of its own
 * to block the table.
 */
#include "e2e_fixture.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace webtest {
namespace {

// Each value starts a line of its own so that ProbeValues can find it. An article in the list is
// one line with six fields split by bars, and tests compare prefixes of it, so the field order
// matters.
constexpr std::string_view kProbeTemplates = R"({{define "homeHTML"}}<!DOCTYPE html>
title={{.title}}
previous={{.previous}}
next={{.next}}
{{range .articles}}article={{.ID}}|{{.Title}}|{{.Slug}}|{{.SourceName}}|{{.FormatedCreatedAt}}|{{.Content}}
{{end}}{{end}}
{{define "articleHTML"}}<!DOCTYPE html>
title={{.title}}
previous={{.previous}}
next={{.next}}
id={{.article.ID}}
source={{.article.SourceName}}
age={{.article.FormatedCreatedAt}}
content={{.article.Content}}
{{end}}
)";

// Gives 0 when the variable is unset or not a number, which never equals port 5432, so the
// database tests skip.
int testDatabasePort() {
  const char* port = std::getenv("TEST_PG_PORT");
  return port ? std::atoi(port) : 0;
}

}  // namespace

std::unique_ptr<pg::Conn> OpenAdminConnection() {
  const char* password = std::getenv("TABLOTEKA_DB_PASSWORD");
  pg::Params params = {{"host", "localhost"},
                       {"port", std::to_string(testDatabasePort())},
                       {"user", "tabloteka"},
                       {"dbname", "tablotekaweb"},
                       {"sslmode", "disable"},
                       {"password", password ? password : ""}};
  auto [conn, err] = pg::Conn::Open(params);
  // A fatal ASSERT cannot be used in a function that returns a value, so failure is recorded here
  // and callers have to test for null.
  EXPECT_FALSE(err) << err.Text();
  return err ? nullptr : std::move(conn);
}

const std::map<std::string, std::string>& ProbeTemplateFiles() {
  static const std::map<std::string, std::string> files = {{"web/tpl/probe.html", std::string(kProbeTemplates)}};
  return files;
}

std::string ReadTextFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void SiteTest::TearDown() {
  site_.reset();
  if (!workdir_.empty()) std::filesystem::remove_all(workdir_);
}

void SiteTest::StartSite(const std::map<std::string, std::string>& files, const std::vector<std::string>& env,
                         WebProcess::Output output) {
  // A test that starts the site again replaces the one before, folder and all.
  site_.reset();
  if (!workdir_.empty()) std::filesystem::remove_all(workdir_);
  // mkdtemp overwrites the X characters in place, so the pattern has to be a writable array.
  char pattern[] = "/tmp/web-e2e.XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  workdir_ = pattern;
  for (const auto& [relative, content] : files) {
    const std::filesystem::path path = workdir_ / relative;
    std::filesystem::create_directories(path.parent_path());
    // The temporary stream closes at the end of the statement, so the file is written out before
    // the binary starts.
    std::ofstream(path, std::ios::binary) << content;
  }
  site_ = std::make_unique<WebProcess>(WEB_BINARY, workdir_, env, output);
  ASSERT_TRUE(site_->WaitUntilListening(kSitePort, std::chrono::seconds(10)))
      << "the site did not start; stderr: " << site_->Stderr();
}

void SiteTest::StartProbeSite(const std::vector<std::string>& env) {
  StartSite(ProbeTemplateFiles(), env);
}

bool SiteTest::DatabaseAtProgramPort() { return testDatabasePort() == kProgramDatabasePort; }

void SiteTest::LoadArticles(const std::vector<ArticleRow>& rows) {
  std::unique_ptr<pg::Conn> admin = OpenAdminConnection();
  ASSERT_TRUE(admin);
  auto cleared = admin->Execute("delete from articles", {});
  ASSERT_FALSE(cleared.error) << cleared.error.Text();
  for (const ArticleRow& row : rows) {
    const std::string url = row.original_url.empty() ? "https://example.com/" + row.slug : row.original_url;
    // The order must match $1 to $7 below: the address comes before the source here, but last in
    // ArticleRow.
    const std::vector<std::string> params = {std::to_string(row.id), row.title, row.content, row.slug,
                                             url, std::to_string(row.source_id), row.created_at};
    auto inserted = admin->Execute(
        "insert into articles (id, title, content, slug, original_url, source_id, created_at)"
        " values ($1, $2, $3, $4, $5, $6, $7)",
        params);
    ASSERT_FALSE(inserted.error) << inserted.error.Text();
  }
}

testsupport::Response SiteTest::Request(const std::string& method, const std::string& target) {
  const std::string raw = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  auto [response, err] = testsupport::RoundTrip(kSitePort, raw, method == "HEAD");
  EXPECT_FALSE(err) << method << " " << target << ": " << err.Text();
  return response;
}

testsupport::Response SiteTest::Get(const std::string& target) { return Request("GET", target); }

std::vector<std::string> ProbeValues(const std::string& body, const std::string& key) {
  std::vector<std::string> values;
  std::istringstream lines(body);
  const std::string prefix = key + "=";
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with(prefix)) values.push_back(line.substr(prefix.size()));
  }
  return values;
}

std::string ProbeValue(const std::string& body, const std::string& key) {
  const std::vector<std::string> values = ProbeValues(body, key);
  // The marker keeps a missing key apart from a key with an empty value.
  return values.empty() ? "<absent>" : values.front();
}

std::string GetRequest(std::string_view target) {
  return "GET " + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
}

TableLock::TableLock() : admin_(OpenAdminConnection()) {
  if (!admin_) return;
  // Starts true and any failed statement clears it, so held() needs both to succeed. The
  // transaction stays open because the lock lasts only as long as it does.
  held_ = true;
  for (const char* sql : {"begin", "lock table articles in access exclusive mode"}) {
    auto [rows, err] = admin_->Execute(sql, {});
    EXPECT_FALSE(err) << sql << ": " << err.Text();
    if (err) held_ = false;
  }
}

void TableLock::Release() {
  if (!admin_) return;
  (void)admin_->Execute("rollback", {});
  // With the connection gone, a second call, such as the destructor's after an explicit Release,
  // returns at once.
  admin_.reset();
  held_ = false;
}

void TwoArticlesSiteTest::SetUp() {
  if (!DatabaseAtProgramPort()) GTEST_SKIP() << "needs the test cluster on port 5432";
  LoadArticles({
      {5, "Prvi", "Prvi clanak, dovoljno dug.", "prvi", 1, "2024-03-09 07:05:00"},
      {7, "Drugi", "Drugi clanak, dovoljno dug.", "drugi", 2, "2024-03-09 08:00:00"},
  });
}

}  // namespace webtest
