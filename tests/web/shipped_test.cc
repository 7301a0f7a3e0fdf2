// The templates the site ships, rendered by the real binary: the pages are
// well-formed HTML and hostile article data stays inert.
#include "date/date.h"
#include "e2e_fixture.h"

namespace webtest {
namespace {

// Each test gets a fresh site holding the same two articles, whose titles, slugs and bodies carry
// the markup, quotes and spaces that the tests look for in escaped or raw form.
class ShippedTemplatesTest : public SiteTest {
 protected:
  void SetUp() override {
    if (!DatabaseAtProgramPort()) GTEST_SKIP() << "needs the test cluster on port 5432";
    const std::string today = date::IsoDate(date::Now());
    LoadArticles({
        {41, "Prvi <script>alert(1)</script> \"navodnici\"", "<p>Prvi pasus.</p>\n<p>Drugi pasus.</p>", "prvi", 1,
         today + " 00:00:01"},
        {42, "Drugi", "<p>Tekst drugog clanka.</p>", "drugi \"x\"", 2, today + " 00:00:02"},
    });
    // Only file names are kept, so the shipped templates land directly in web/tpl/, where the
    // started binary looks for them.
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(SHIPPED_TEMPLATES)) {
      files["web/tpl/" + entry.path().filename().string()] = ReadTextFile(entry.path());
    }
    StartSite(files, {"TZ=UTC"});
  }
};

TEST_F(ShippedTemplatesTest, FrontPageEscapesArticleData) {
  const testsupport::Response response = Get("/");
  ASSERT_EQ(response.status, 200) << response.body;
  EXPECT_EQ(response.Header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_TRUE(response.body.starts_with("<!DOCTYPE html>")) << response.body.substr(0, 200);
  // Absence of the raw tag alone would also hold if the article were missing, so the next check
  // proves that the title is there in escaped form.
  EXPECT_EQ(response.body.find("<script>alert(1)"), std::string::npos);
  EXPECT_NE(response.body.find("&lt;script&gt;alert(1)&lt;/script&gt;"), std::string::npos);
  // The stored slug is drugi "x": the space becomes %20 and each quote %22.
  EXPECT_NE(response.body.find("/42/drugi%20%22x%22"), std::string::npos) << "slug is escaped in the link";
}

TEST_F(ShippedTemplatesTest, ArticlePageShowsTheTrustedContent) {
  const testsupport::Response response = Get("/41/prvi");
  ASSERT_EQ(response.status, 200) << response.body;
  // Content keeps its paragraph tags unescaped, and the newline between the stored paragraphs
  // gains a <br> in front.
  EXPECT_NE(response.body.find("<p>Prvi pasus.</p><br>\n<p>Drugi pasus.</p>"), std::string::npos);
  EXPECT_NE(response.body.find("https://example.com/prvi"), std::string::npos);
  EXPECT_EQ(response.body.find("<script>alert(1)"), std::string::npos);

  // The neighbour address holds the slug as stored; the link escapes it.
  const testsupport::Response second = Get("/42/drugi%20%22x%22");
  ASSERT_EQ(second.status, 200) << second.body;
  EXPECT_NE(second.body.find("href=\"/41/prvi\""), std::string::npos);
}

TEST_F(ShippedTemplatesTest, EmptyDayIsAnnouncedAndKeptOutOfIndexes) {
  const testsupport::Response response = Get("/dan/2001-01-01");
  ASSERT_EQ(response.status, 200);
  EXPECT_NE(response.body.find("Za ovaj dan u arhivi nema članaka."), std::string::npos);
  EXPECT_NE(response.body.find("<meta name=\"robots\" content=\"noindex\">"), std::string::npos);
  // Readers go on to the neighbouring days and today; crawlers do not.
  EXPECT_NE(response.body.find("<a href=\"/dan/2000-12-31\" rel=\"nofollow\">31. 12. 2000.</a>"), std::string::npos)
      << response.body;
  EXPECT_NE(response.body.find("<a href=\"/\">današnje vijesti</a>"), std::string::npos);
  EXPECT_NE(response.body.find("href=\"/dan/2000-12-31\" rel=\"prev nofollow\""), std::string::npos);
}

// The listing templates show no article text, so the site leaves it out of
// the listing statement: what a front page costs the database rests on it.
TEST_F(ShippedTemplatesTest, ListingStatementLeavesTheContentOut) {
  ASSERT_EQ(Get("/").status, 200);
  const std::unique_ptr<pg::Conn> admin = OpenAdminConnection();
  ASSERT_TRUE(admin);
  auto [rows, err] = admin->Execute(
      "select query from pg_stat_activity where usename = current_user and pid <> pg_backend_pid() "
      "and query like '%from articles where created_at%'",
      {});
  ASSERT_FALSE(err) << err.Text();
  ASSERT_GE(rows.Count(), 1);
  for (int i = 0; i < rows.Count(); ++i) {
    EXPECT_NE(rows.Text(i, 0).find("''::text as content"), std::string::npos) << rows.Text(i, 0);
  }
}

}  // namespace
}  // namespace webtest
