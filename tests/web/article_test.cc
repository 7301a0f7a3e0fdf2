// Article pages and their neighbour links, from the real binary.
#include "e2e_fixture.h"

namespace webtest {
namespace {

// The rows are chosen for their gaps and odd values: 100 to 1099 is a step of 999 and 1099 to 2100
// one of 1001, the slug of 1099 holds a space and a question mark, and the content of 2101 has
// only six characters.
class ArticleTest : public SiteTest {
 protected:
  // GTEST_SKIP returns from SetUp, so without the database no row is written and no site is
  // started; the rows go in before the site comes up.
  void SetUp() override {
    if (!DatabaseAtProgramPort()) GTEST_SKIP() << "needs the test cluster on port 5432";
    LoadArticles({
        {5, "Najnizi", "Prvi red\nDrugi red", "xyz", 1, "2024-03-09 07:05:00"},
        {7, "Sedmi", "<p>Sedmi clanak</p>", "sedmi", 2, "2024-03-09 08:00:00"},
        {100, "Stoti", "Stoti clanak, dovoljno dug.", "stoti", 3, "2024-03-10 08:00:00"},
        {1099, "Blizu", "Unutar prozora od hiljadu.", "a b?c", 4, "2024-03-11 08:00:00"},
        {2100, "Daleko", "Iza prozora od hiljadu.", "daleko", 5, "2024-03-12 08:00:00"},
        {2101, "Kratki", "kratko", "kratki", 1, "2024-03-12 09:00:00"},
    });
    StartProbeSite({"TZ=UTC"});
  }
};

struct NeighbourCase {
  std::string target;
  std::string id;
  std::string previous;
  std::string next;
};

TEST_F(ArticleTest, NeighbourLinksFollowTheNumbers) {
  const std::vector<NeighbourCase> cases = {
      // The lowest article stops at its missing predecessor: no "next" either.
      {"/5/xyz", "5", "#", "#"},
      {"/7/sedmi", "7", "/5/xyz", "/100/stoti"},
      // 1099 lies within 1000 numbers of 100; its slug is inserted as stored.
      {"/100/stoti", "100", "/7/sedmi", "/1099/a b?c"},
      // 2100 lies 1001 numbers above 1099: not found.
      {"/1099/a%20b%3Fc", "1099", "/100/stoti", "#"},
      // Short content does not keep an article out of the neighbour chain.
      {"/2100/daleko", "2100", "/1099/a b?c", "/2101/kratki"},
      {"/2101/kratki", "2101", "/2100/daleko", "#"},
  };
  for (const NeighbourCase& c : cases) {
    // The targets are percent-encoded because they go into the request line as they are, while the
    // expected links hold the raw slug.
    const testsupport::Response response = Get(c.target);
    ASSERT_EQ(response.status, 200) << c.target << ": " << response.body;
    EXPECT_EQ(ProbeValue(response.body, "id"), c.id) << c.target;
    EXPECT_EQ(ProbeValue(response.body, "previous"), c.previous) << c.target;
    EXPECT_EQ(ProbeValue(response.body, "next"), c.next) << c.target;
  }
}

TEST_F(ArticleTest, MissingNextArticleIsLoggedOnStandardOutput) {
  ASSERT_EQ(Get("/2101/kratki").status, 200);
  ASSERT_EQ(Get("/5/xyz").status, 200);  // a missing previous article is not logged
  const std::string out = site_->StdoutWith("Err 4: sql: no rows in result set\n", std::chrono::seconds(5));
  EXPECT_NE(out.find("Err 4: sql: no rows in result set\n"), std::string::npos) << out;
  // Equal first and last positions mean one occurrence; two misses would be equal too, so this
  // check needs the one above that finds the text.
  EXPECT_EQ(out.find("Err 4:"), out.rfind("Err 4:")) << out;
  EXPECT_EQ(out.find("Err 1:"), std::string::npos) << out;
}

TEST_F(ArticleTest, ContentLinesBecomeLineBreaksAndStayUnescaped) {
  const testsupport::Response two = Get("/5/xyz");
  // Searched in the whole body, since the value spans two lines and ProbeValue returns no more
  // than the first of them.
  EXPECT_NE(two.body.find("content=Prvi red<br>\nDrugi red\n"), std::string::npos) << two.body;
  EXPECT_EQ(ProbeValue(two.body, "age"), "09.03.2024. 07:05:00");
  EXPECT_EQ(ProbeValue(two.body, "source"), "klix");
  const testsupport::Response html = Get("/7/sedmi");
  EXPECT_EQ(ProbeValue(html.body, "content"), "<p>Sedmi clanak</p>");
}

TEST_F(ArticleTest, LeadingZerosShowTheArticleWithoutRedirect) {
  // 007 is read as the number 7, so the id and both neighbours match those of /7/sedmi.
  const testsupport::Response response = Get("/007/sedmi");
  ASSERT_EQ(response.status, 200);
  EXPECT_EQ(ProbeValue(response.body, "id"), "7");
  EXPECT_EQ(ProbeValue(response.body, "previous"), "/5/xyz");
  EXPECT_EQ(ProbeValue(response.body, "next"), "/100/stoti");
}

TEST_F(ArticleTest, UnknownAddressesAnswer404) {
  // In turn: a wrong slug for an existing number, a number with no row, 25 digits, and 2^63, which
  // is one more than an int64_t can hold. All four give the same answer.
  for (const std::string target : {"/5/abc", "/6/xyz", "/1234567890123456789012345/xyz", "/9223372036854775808/xyz"}) {
    const testsupport::Response response = Get(target);
    EXPECT_EQ(response.status, 404) << target;
    EXPECT_EQ(response.body, "sql: no rows in result set\n") << target;
    EXPECT_EQ(response.Header("X-Content-Type-Options"), "nosniff") << target;
  }
}

}  // namespace
}  // namespace webtest
