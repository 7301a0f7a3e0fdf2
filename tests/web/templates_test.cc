// How the binary finds, overrides and rejects template files at start.
#include "e2e_fixture.h"

namespace webtest {
namespace {

constexpr std::string_view kHome = R"({{define "homeHTML"}}<!DOCTYPE html>
home from {{.title}}{{end}})";

class TemplatesTest : public SiteTest {
 protected:
  void SetUp() override {
    if (!DatabaseAtProgramPort()) GTEST_SKIP() << "needs the test cluster on port 5432";
    LoadArticles({});
  }
};

TEST_F(TemplatesTest, WithoutTemplateDirectoriesEveryPageAnswers500) {
  StartSite({{"placeholder", ""}});
  EXPECT_EQ(site_->Stdout().find("Template found:"), std::string::npos) << site_->Stdout();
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
  EXPECT_EQ(site_->Stdout(),
            "Template found:  web/tpl/.html\n"
            "Template found:  web/tpl/A.html\n"
            "Template found:  web/tpl/b.html\n"
            "Template found:  web/data/a.html\n");
  EXPECT_EQ(Get("/").status, 200);
}

TEST_F(TemplatesTest, DataDirectoryOverridesTemplatesOfTheSameName) {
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
  StartSite({{"web/tpl/home.html", std::string(kHome)}, {"web/tpl/sub.html/inner", ""}});
  EXPECT_NE(site_->Stdout().find("Template found:  web/tpl/sub.html\n"), std::string::npos);
  EXPECT_EQ(Get("/").status, 500);
}

// Listings fetch the content only for templates that may show it; either
// way a page shows what its template asks for.
TEST_F(TemplatesTest, ListingShowsContentExactlyWhereTheTemplateDoes) {
  LoadArticles({{5, "Naslov", "Tekst clanka koji je dovoljno dug.", "naslov", 1, "2024-03-09 10:00:00"}});
  struct Case {
    std::string_view name;
    std::string templates;
    std::string shown;  // the body, or a part of it
  };
  const std::string home = "{{define \"homeHTML\"}}";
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
    if (c.name == "whole record") {
      EXPECT_EQ(response.body.find(c.shown), 0u) << response.body;
    } else {
      EXPECT_EQ(response.body, c.shown) << c.name;
    }
    TearDown();  // the next case starts its own site
  }
}

TEST_F(TemplatesTest, RenderingErrorAnswers500WithTheEngineText) {
  StartSite({{"web/tpl/home.html", "{{define \"homeHTML\"}}{{.title.Missing}}{{end}}"}});
  const testsupport::Response response = Get("/");
  EXPECT_EQ(response.status, 500);
  EXPECT_NE(response.body.find("homeHTML"), std::string::npos) << response.body;
}

}  // namespace
}  // namespace webtest
