// How the binary finds, overrides and rejects template files at start.
#include "e2e_fixture.h"

#include <regex>

namespace webtest {
namespace {

// The smallest template that renders a page: it defines homeHTML, the name the server asks for,
// and prints the title so that a test can see data reaching it.
constexpr std::string_view kHome = R"({{define "homeHTML"}}<!DOCTYPE html>
home from {{.title}}{{end}})";

class TemplatesTest : public SiteTest {
 protected:
  void SetUp() override {
    if (!DatabaseAtProgramPort()) GTEST_SKIP() << "needs the test cluster on port 5432";
    // With no articles loaded, the pages in these tests depend on the template files alone.
    LoadArticles({});
  }
};

TEST_F(TemplatesTest, WithoutTemplateDirectoriesEveryPageAnswers500) {
  // The only file lies outside web/tpl and web/data, so no template is found, yet the server must
  // still start and answer.
  StartSite({{"placeholder", ""}});
  EXPECT_EQ(site_->Stdout().find("Template found:"), std::string::npos) << site_->Stdout();
  // The front page and the day page both render homeHTML, hence the same error text for both.
  for (const std::string target : {"/", "/dan/2024-01-01"}) {
    const testsupport::Response response = Get(target);
    EXPECT_EQ(response.status, 500) << target;
    EXPECT_EQ(response.body, "html/template: \"homeHTML\" is undefined\n") << target;
  }
}

TEST_F(TemplatesTest, FilesAreListedInDirectoryThenNameOrder) {
  StartSite({{"web/tpl/b.html", "{{define \"x\"}}b{{end}}"},
             {"web/tpl/A.html", std::string(kHome)},
             {"web/tpl/notes.txt", "not a template"},
             {"web/tpl/.html", ""},
             {"web/tpl/page.HTML", "not a template either"},
             {"web/data/a.html", ""}});
  // All of web/tpl comes before web/data, and names sort by byte value within a directory: '.'
  // before 'A' before 'b'. The suffix match is case-sensitive, which leaves out page.HTML, while a
  // bare .html counts.
  EXPECT_EQ(site_->Stdout(),
            "Template found:  web/tpl/.html\n"
            "Template found:  web/tpl/A.html\n"
            "Template found:  web/tpl/b.html\n"
            "Template found:  web/data/a.html\n");
  // The home page comes from A.html: the name given in define matters, not the file name.
  EXPECT_EQ(Get("/").status, 200);
}

TEST_F(TemplatesTest, DataDirectoryOverridesTemplatesOfTheSameName) {
  // Both files define homeHTML; web/data is read second and its definition replaces the earlier
  // one.
  StartSite({{"web/tpl/home.html", std::string(kHome)},
             {"web/data/home.html", "{{define \"homeHTML\"}}<!DOCTYPE html>\noverridden{{end}}"}});
  const testsupport::Response response = Get("/");
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.body, "<!DOCTYPE html>\noverridden");
}

TEST_F(TemplatesTest, OneMissingDirectoryOnlyRemovesItsOwnFiles) {
  StartSite({{"web/data/home.html", std::string(kHome)}});
  const testsupport::Response response = Get("/");
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.body, "<!DOCTYPE html>\nhome from Pocetna");
}

TEST_F(TemplatesTest, OneBrokenFileLeavesTheSetEmpty) {
  std::map<std::string, std::string> files;
  for (int i = 0; i < 10; ++i) files["web/tpl/good" + std::to_string(i) + ".html"] = "{{define \"t" + std::to_string(i) + "\"}}ok{{end}}";
  files["web/tpl/home.html"] = std::string(kHome);
  files["web/data/broken.html"] = "{{if .x}}never closed";
  files["web/data/also.html"] = "\n\n{{with .y}}\n{{.z}}\n";
  StartSite(files);
  const testsupport::Response response = Get("/");
  EXPECT_EQ(response.status, 500);
  EXPECT_EQ(response.body, "html/template: \"homeHTML\" is undefined\n");
  // The operator learns which files, at which lines: one line each.
  const std::string err = site_->Stderr();
  EXPECT_NE(err.find("web/data/also.html:3: template: also.html:3: unexpected EOF: {{with}} without {{end}}\n"
                     "web/data/broken.html:1: template: broken.html:1: unexpected EOF\n"),
            std::string::npos)
      << err;
}

TEST_F(TemplatesTest, DirectoryNamedLikeATemplateLeavesTheSetEmpty) {
  // The file inner makes sub.html a directory. Its name passes the suffix match, so it is listed,
  // but it cannot be loaded as a template and home.html is lost with it.
  StartSite({{"web/tpl/home.html", std::string(kHome)}, {"web/tpl/sub.html/inner", ""}});
  EXPECT_NE(site_->Stdout().find("Template found:  web/tpl/sub.html\n"), std::string::npos);
  EXPECT_EQ(Get("/").status, 500);
}

// Listings fetch the content only for templates that may show it; either
// way a page shows what its template asks for.
TEST_F(TemplatesTest, ListingShowsContentExactlyWhereTheTemplateDoes) {
  // The date must match the day requested in the loop, or the listing would be empty.
  LoadArticles({{5, "Naslov", "Tekst clanka koji je dovoljno dug.", "naslov", 1, "2024-03-09 10:00:00"}});
  struct Case {
    std::string_view name;
    std::string templates;
    std::string shown;  // the body, or a part of it
  };
  const std::string home = "{{define \"homeHTML\"}}";
  // The last two cases reach the content indirectly, through a called template and by printing the
  // whole record without naming a field. A check that looked only for .Content inside homeHTML
  // would miss both.
  const Case cases[] = {
      {"other fields", home + "{{range .articles}}{{.ID}} {{.Title}}{{end}}{{end}}", "5 Naslov"},
      {"content", home + "{{range .articles}}{{.Content}}{{end}}{{end}}", "Tekst clanka koji je dovoljno dug."},
      {"content in another template",
       home + "{{range .articles}}{{template \"text\" .}}{{end}}{{end}}{{define \"text\"}}<p>{{.Content}}</p>{{end}}",
       "<p>Tekst clanka koji je dovoljno dug.</p>"},
      {"whole record", home + "{{range .articles}}{{printf \"%v\" .}}{{end}}{{end}}",
       "{5 Naslov Tekst clanka koji je dovoljno dug. naslov https://example.com/naslov 1 "},
  };
  for (const Case& c : cases) {
    StartSite({{"web/tpl/home.html", c.templates}}, {"TZ=UTC"});
    const testsupport::Response response = Get("/dan/2024-03-09");
    EXPECT_EQ(response.status, 200) << c.name;
    // The expected text stops after the number 1, before the rest of the record, so this case
    // compares only the start of the body; position 0 means it is a prefix.
    if (c.name == "whole record") {
      EXPECT_EQ(response.body.find(c.shown), 0u) << response.body;
    } else {
      EXPECT_EQ(response.body, c.shown) << c.name;
    }
    // GoogleTest calls TearDown again after the test body, so it has to tolerate a repeated call.
    // The article is loaded once before the loop and must outlast it.
    TearDown();  // the next case starts its own site
  }
}

TEST_F(TemplatesTest, RenderingErrorAnswers500WithTheEngineText) {
  // The template parses, but title is plain text without a field Missing, so the failure comes
  // only while the page is rendered.
  StartSite({{"web/tpl/home.html", "{{define \"homeHTML\"}}{{.title.Missing}}{{end}}"}});
  const testsupport::Response response = Get("/");
  EXPECT_EQ(response.status, 500);
  EXPECT_NE(response.body.find("homeHTML"), std::string::npos) << response.body;
}

// A render that holds its loop past 20 ms is reported on standard error,
// one that does not is not. The listing's template runs a loop of 12^7
// empty turns over the day's twelve articles (a few hundred milliseconds,
// many times the bound, yet on the loop: a short listing renders there);
// an empty day and the article page render at once.
TEST_F(TemplatesTest, RenderThatHoldsItsLoopPastTheBoundIsReported) {
  std::vector<ArticleRow> rows;
  for (int i = 1; i <= 12; ++i) {
    rows.push_back({i, "Naslov " + std::to_string(i), "Tekst clanka koji je dovoljno dug.", "n" + std::to_string(i),
                    1, "2024-03-09 10:00:00"});
  }
  LoadArticles(rows);
  std::string home = "{{define \"homeHTML\"}}<!DOCTYPE html>\n{{range .articles}}";
  for (int depth = 1; depth < 7; ++depth) home += "{{range $.articles}}";
  for (int depth = 0; depth < 7; ++depth) home += "{{end}}";
  home += "{{len .articles}} articles{{end}}";
  StartSite({{"web/tpl/home.html", home},
             {"web/tpl/article.html", "{{define \"articleHTML\"}}<!DOCTYPE html>\n{{.article.ID}}{{end}}"}},
            {"TZ=UTC"});

  // Fast renders first: the sink writes lines in order, so a line of theirs
  // would come before the slow render's.
  const testsupport::Response empty_day = Get("/dan/2024-03-08");
  EXPECT_EQ(empty_day.status, 200);
  EXPECT_EQ(empty_day.body, "<!DOCTYPE html>\n0 articles");
  const testsupport::Response article = Get("/3/n3");
  EXPECT_EQ(article.status, 200);
  EXPECT_EQ(article.body, "<!DOCTYPE html>\n3");
  const testsupport::Response day = Get("/dan/2024-03-09");
  EXPECT_EQ(day.status, 200);
  EXPECT_EQ(day.body, "<!DOCTYPE html>\n12 articles");

  const std::string err = site_->StderrWith("render: ", std::chrono::seconds(10));
  static const std::regex kLine(
      "render: homeHTML held its loop for ([0-9]+) ms, past the bound of 20 ms a render may hold it: "
      "the loop's other requests waited as long\n");
  std::smatch line;
  ASSERT_TRUE(std::regex_search(err, line, kLine)) << err;
  EXPECT_GE(std::stoi(line[1].str()), 20) << err;
  // One such line: the empty day and the article page reported nothing.
  EXPECT_EQ(err.find("render: "), err.rfind("render: ")) << err;
  EXPECT_EQ(err.find("render: articleHTML"), std::string::npos) << err;
}

}  // namespace
}  // namespace webtest
