// The template checker as its users run it: in a directory holding web/tpl
// and web/data, on the shipped templates, on an override set and on broken
// sets, with built-in sample articles or rows given as JSON.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The status stays -1 unless the process exited by itself; `out` and `err` hold everything it
// wrote to each stream.
struct Outcome {
  int status = -1;
  std::string out, err;
};

// Reads in binary so that bytes compare exactly. A file that cannot be opened gives an empty
// string instead of an error, so a missing preview shows up as a failed search for its text.
std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A site directory of its own: web/tpl and web/data, removed afterwards.
class Site final {
 public:
  Site() {
    // The process number keeps test programs running at the same time apart, and the counter keeps
    // the sites within one program apart.
    root_ = fs::temp_directory_path() /
            ("web_templates_test_" + std::to_string(::getpid()) + "_" + std::to_string(counter_++));
    fs::create_directories(root_ / "web/tpl");
    fs::create_directories(root_ / "web/data");
  }
  ~Site() { fs::remove_all(root_); }

  // Creates missing parent directories and replaces a file that already exists. The stream is a
  // temporary, closed at the end of its statement, so the text is in the file before a later Check
  // starts the checker.
  void Write(const std::string& rel, const std::string& text) const {
    fs::create_directories((root_ / rel).parent_path());
    std::ofstream(root_ / rel, std::ios::binary) << text;
  }
  void CopyShipped() const {
    // SHIPPED_TEMPLATES is a path set by the build. Only the entries directly inside it are
    // copied, under their own names.
    for (const auto& entry : fs::directory_iterator(SHIPPED_TEMPLATES)) {
      fs::copy_file(entry.path(), root_ / "web/tpl" / entry.path().filename());
    }
  }
  const fs::path& root() const { return root_; }

  // Runs the checker in the site directory with `args`.
  Outcome Check(const std::vector<std::string>& args) const {
    // The output goes to files and not to pipes, so the child can write any amount while the
    // parent simply waits. Both files lie outside web/, where the checker looks for templates.
    const fs::path out = root_ / ".out", err = root_ / ".err";
    const pid_t pid = ::fork();
    if (pid == 0) {
      // The child leaves with _exit so that it neither runs the test program's exit handlers nor
      // flushes its copied buffers. 126 means the setup failed and 127 that the binary could not
      // be started, which keeps both apart from the 0, 1 and 2 the tests expect from the checker.
      if (::chdir(root_.c_str()) != 0) ::_exit(126);
      FILE* o = std::freopen(out.c_str(), "w", stdout);
      FILE* e = std::freopen(err.c_str(), "w", stderr);
      if (o == nullptr || e == nullptr) ::_exit(126);
      // execv wants pointers to non-const char but does not change the strings. They belong to
      // `args`, which lives until the call, and the list has to end with a null pointer.
      std::vector<char*> argv{const_cast<char*>(WEB_TEMPLATES_BINARY)};
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      ::execv(WEB_TEMPLATES_BINARY, argv.data());
      ::_exit(127);
    }
    Outcome run;
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A checker killed by a signal has no exit status and is reported as -1, so a crash matches
    // none of the expected values.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.out = readFile(out);
    run.err = readFile(err);
    // Removed so that several runs in one site each start without the files of the run before.
    fs::remove(out);
    fs::remove(err);
    return run;
  }

 private:
  static inline int counter_ = 0;
  fs::path root_;
};

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// A minimal working set: a layout piece and the two pages.
void writeSmallSet(const Site& site) {
  site.Write("web/tpl/layout.html", "{{define \"footer\"}}<footer>f</footer>{{end}}\n");
  site.Write("web/tpl/pages.html",
             "{{define \"homeHTML\"}}<h1>{{.title}}</h1>{{range .articles}}<a href=\"/{{.ID}}/{{.Slug}}\">"
             "{{.Title}}</a>{{end}}{{template \"footer\"}}{{end}}\n"
             "\n"
             "{{define \"articleHTML\"}}<h1>{{.title}}</h1>{{.article.Content}}<a "
             "href=\"{{.next}}\">n</a>{{end}}\n");
}

TEST(WebTemplates, ShippedSetListsFilesDefinitionsAndRendersBothPages) {
  Site site;
  site.CopyShipped();
  // The checker runs inside the site directory, so this relative path becomes root()/preview,
  // where the pages are read back below.
  const Outcome run = site.Check({"--out", "preview"});
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  // The server's own discovery lines, in its load order.
  EXPECT_TRUE(contains(run.out,
                       "Template found:  web/tpl/article.html\nTemplate found:  web/tpl/card.html\n"
                       "Template found:  web/tpl/home.html\nTemplate found:  web/tpl/layout.html\n"))
      << run.out;
  // These line numbers are those of the shipped templates; adding or removing lines above a
  // definition there means changing them here.
  EXPECT_TRUE(contains(run.out, "homeHTML:    web/tpl/home.html:6\n")) << run.out;
  EXPECT_TRUE(contains(run.out, "articleHTML: web/tpl/article.html:5\n")) << run.out;
  EXPECT_TRUE(contains(run.out, "Both page templates render.")) << run.out;

  // The previews escape as the site does and keep the article's HTML.
  const std::string home = readFile(site.root() / "preview/homeHTML.html");
  EXPECT_TRUE(contains(home, "Naslov s &lt;oznakama&gt; &amp; &#34;navodnicima&#34;")) << home;
  EXPECT_FALSE(contains(home, "<oznakama>"));
  EXPECT_TRUE(contains(home, "href=\"/1203/naslov%20s%20razmakom\"")) << home;
  // A front page without articles gets a preview of its own, which must show the message for an
  // empty day.
  EXPECT_TRUE(
      contains(readFile(site.root() / "preview/homeHTML-empty-day.html"), "Za ovaj dan u arhivi nema članaka."));
  const std::string article = readFile(site.root() / "preview/articleHTML.html");
  EXPECT_TRUE(contains(article, "<p>Vijećnici su nakon duge rasprave usvojili budžet.</p><br>\n<p>"))
      << article;
}

TEST(WebTemplates, OverrideSetTellsWhichDefinitionReplacedWhich) {
  Site site;
  writeSmallSet(site);
  site.Write("web/data/pages.html",
             "{{/* the deployment's own front page */}}\n"
             "{{define \"homeHTML\"}}<p>override {{.title}}</p>{{end}}\n"
             "{{define \"footer\"}} {{/* empty: keeps the shipped footer */}} {{end}}\n");
  // With --print, standard output carries nothing but the rendered page and the report moves to
  // standard error. That is why the output is compared whole and the definitions are looked for in
  // run.err.
  const Outcome run = site.Check({"--print", "homeHTML"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "<p>override Pocetna</p>");
  EXPECT_TRUE(contains(run.err, "web/data/pages.html:2  homeHTML, replacing web/tpl/pages.html:1\n"))
      << run.err;
  EXPECT_TRUE(
      contains(run.err, "web/data/pages.html:3  footer: empty body, ignored; web/tpl/layout.html:1 stays\n"))
      << run.err;
  EXPECT_TRUE(contains(run.err, "homeHTML:    web/data/pages.html:2\n")) << run.err;
  EXPECT_TRUE(contains(run.err, "articleHTML: web/tpl/pages.html:3\n")) << run.err;
}

TEST(WebTemplates, BrokenSetsAreReportedWithFileAndLine) {
  struct Case {
    std::string what;
    std::string file;  // under web/
    std::string text;
    std::vector<std::string> expected;  // lines or parts of the report
  };
  const std::vector<Case> cases = {
      {"syntax error",
       "data/broken.html",
       "ok\n\n{{define \"x\"}}{{if}}{{end}}",
       {"web/data/broken.html:3: template: broken.html:3: missing value for if\n",
        "The server discards the whole template set when one file fails"}},
      {"unclosed action",
       "tpl/zz.html",
       "\n{{.title",
       {"web/tpl/zz.html:2: template: zz.html:2: unclosed action\n"}},
      {"branches end in different contexts",
       "data/pages.html",
       "{{define \"homeHTML\"}}\n<a {{if .title}}href=\"{{end}}\">x</a>{{end}}",
       {"front page (homeHTML): web/data/pages.html:2: html/template:pages.html:2:",
        // In words, with what to do, and the text the site's page shows.
        "(in a URL, inside double quotes", "what to do: each branch",
        "the site's page says: html/template:pages.html:2:", "{stateURL delimDoubleQuote",
        "Not every page renders"}},
      {"action left open, its end taken by an inner one",
       "data/article.html",
       "{{define \"articleHTML\"}}\n<main>\n{{with .article}}\n<h1>{{.Title}}</h1>\n</main>\n{{end}}\n",
       {"web/data/article.html:3: template: article.html:3: unexpected EOF: this {{with}} or the {{define}} "
        "of line 1 lacks its {{end}}\n"}},
      {"action left open",
       "data/article.html",
       "{{define \"articleHTML\"}}\n<main>\n{{if .article}}\n<h1>{{.title}}</h1>\n</main>\n\n",
       {"web/data/article.html:3: template: article.html:3: unexpected EOF: {{if}} without {{end}}\n"}},
      {"field the article lacks",
       "data/article.html",
       "{{define \"articleHTML\"}}\n\n{{.article.Author}}{{end}}",
       {"(articleHTML): web/data/article.html:3: template: article.html:3:", "can't evaluate field Author"}},
      {"page template missing",
       "data/pages.html",
       "{{define \"articleHTML\"}}{{end}}{{define \"homeHTML\"}}h{{end}}",
       {"articleHTML: web/tpl/pages.html:3\n"}},  // the empty override leaves the shipped one
      {"directory named like a template",
       "tpl/dir.html/keep",
       "",
       {"web/tpl/dir.html: read web/tpl/dir.html: is a directory\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Site site;
    writeSmallSet(site);
    // Adds one file to a set that works, so whatever is reported comes from that file. For
    // "tpl/dir.html/keep", Write creates dir.html as a directory to hold the file, which gives a
    // template name that cannot be read as a file.
    site.Write("web/" + c.file, c.text);
    const Outcome run = site.Check({});
    // The one case that must succeed: its articleHTML has an empty body, so the definition from
    // web/tpl/pages.html stays in use and both pages still render.
    const bool expectOk = c.what == "page template missing";
    EXPECT_EQ(run.status, expectOk ? 0 : 1) << run.out;
    for (const std::string& part : c.expected)
      EXPECT_TRUE(contains(run.out, part)) << part << "\n" << run.out;
  }
}

TEST(WebTemplates, MissingPageTemplateOrFilesFail) {
  // The only file is valid in itself, so the failure comes from articleHTML being absent. It is
  // reported twice, in the list of definitions and as the error of rendering that page.
  Site onlyHome;
  onlyHome.Write("web/tpl/home.html", "{{define \"homeHTML\"}}home{{end}}");
  Outcome run = onlyHome.Check({});
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(contains(run.out, "articleHTML: not defined by any file\n")) << run.out;
  EXPECT_TRUE(contains(run.out, "html/template: \"articleHTML\" is undefined")) << run.out;

  // web/tpl and web/data exist here but hold no files, which must count as a failure and not as a
  // sound empty set.
  Site empty;
  run = empty.Check({});
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(contains(run.out, "No template files found")) << run.out;

  // Directories given on the command line replace the default ones.
  run = empty.Check({(onlyHome.root() / "web/tpl").string()});
  // Still 1, since the directory given has no articleHTML either. The line naming its home.html
  // shows that the argument was used, because the current site has no templates at all.
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(contains(run.out, "Template found:  " + (onlyHome.root() / "web/tpl/home.html").string()))
      << run.out;
}

TEST(WebTemplates, RendersArticleRowsGivenAsJson) {
  Site site;
  writeSmallSet(site);
  site.Write("rows.json", R"([
    {"id": 7, "title": "Sedmi <b>", "content": "prvi red\ndrugi red", "slug": "sedmi",
     "original_url": "https://example.com/7", "source_id": 2, "created_at": "2024-03-09 07:05:00"},
    {"id": 9, "title": "Deveti", "content": "x", "slug": "deveti s razmakom",
     "original_url": "https://example.com/9", "source_id": 1, "created_at": "2024-03-10 08:00:00+01"}
  ])");
  // Article 7 links to 9, the next higher number in the rows, with the spaces of its slug written
  // as %20. A line break in the content becomes <br> and a newline, while the title's markup is
  // escaped.
  Outcome run = site.Check({"--rows", "rows.json", "--article", "7", "--print", "articleHTML"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out,
            "<h1>Sedmi &lt;b&gt;</h1>prvi red<br>\ndrugi red<a href=\"/9/deveti%20s%20razmakom\">n</a>");

  run = site.Check({"--rows", "rows.json", "--print", "homeHTML"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out,
            "<h1>Pocetna</h1><a href=\"/7/sedmi\">Sedmi &lt;b&gt;</a><a "
            "href=\"/9/deveti%20s%20razmakom\">Deveti</a>"
            "<footer>f</footer>");

  // The source_id is a string where a number is needed. Unusable input ends with status 2, unlike
  // the 1 for faults in the templates, and the message counts rows from 1.
  site.Write("bad.json", R"([{"id": 1, "title": "t", "content": "c", "slug": "s", "original_url": "u",
                              "source_id": "two", "created_at": "2024-03-09 07:05:00"}])");
  run = site.Check({"--rows", "bad.json"});
  EXPECT_EQ(run.status, 2);
  EXPECT_TRUE(contains(run.err, "bad.json: article rows: row 1: \"source_id\" must be an integer"))
      << run.err;

  // 8 lies between the two numbers present, so this also shows that --article wants an exact match
  // and does not move on to 9.
  run = site.Check({"--rows", "rows.json", "--article", "8"});
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(contains(run.out, "no article 8 among the rows")) << run.out;
}

// The preview's "next" link obeys the site's window: the lowest number above
// the article, below its number plus 1000.
TEST(WebTemplates, ArticlePreviewLooksForTheNextWithinTheSitesWindow) {
  struct Case {
    int next_id;
    std::string link;
  };
  // For article 7 the window ends before 7 + 1000 = 1007. 1006 is the last number that can be
  // linked, and 1007 leaves the placeholder "#".
  for (const Case& c : {Case{1006, "/1006/dalji"}, Case{1007, "#"}}) {
    Site site;
    writeSmallSet(site);
    site.Write("rows.json", R"([
      {"id": 7, "title": "Sedmi", "content": "x", "slug": "sedmi",
       "original_url": "https://example.com/7", "source_id": 2, "created_at": "2024-03-09 07:05:00"},
      {"id": )" + std::to_string(c.next_id) + R"(, "title": "Dalji", "content": "x", "slug": "dalji",
       "original_url": "https://example.com/n", "source_id": 1, "created_at": "2024-03-09 08:00:00"}
    ])");
    const Outcome run = site.Check({"--rows", "rows.json", "--article", "7", "--print", "articleHTML"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "<h1>Sedmi</h1>x<a href=\"" + c.link + "\">n</a>") << c.next_id;
  }
}

// Rows straight from PostgreSQL's JSON functions: json_agg writes
// timestamps with a "T" between date and time.
TEST(WebTemplates, RowsFromPostgresJsonTakeItsTimestamps) {
  Site site;
  site.Write("web/tpl/pages.html",
             "{{define \"homeHTML\"}}{{range .articles}}{{.CreatedAt.Format \"2006-01-02 15:04:05\"}};"
             "{{end}}{{end}}{{define \"articleHTML\"}}{{.title}}{{end}}");
  site.Write("rows.json", R"([
    {"id": 1, "title": "a", "content": "c", "slug": "a", "original_url": "u", "source_id": 1,
     "created_at": "2027-01-03T01:55:52"},
    {"id": 2, "title": "b", "content": "c", "slug": "b", "original_url": "u", "source_id": 1,
     "created_at": "2027-01-03T01:55:52.250731"}])");
  // The second timestamp has a fraction of .250731 seconds, which must be accepted. The template's
  // layout has no place for it, so both rows print the same second.
  const Outcome run = site.Check({"--rows", "rows.json", "--print", "homeHTML"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "2027-01-03 01:55:52;2027-01-03 01:55:52;");
}

TEST(WebTemplates, NotesWhenListingsWouldFetchArticleTexts) {
  // Only the start of the note is compared, so the rest of its wording may change without touching
  // this test.
  const std::string note = "Note: homeHTML may show an article's .Content";
  Site shipped;
  shipped.CopyShipped();
  Outcome run = shipped.Check({});
  ASSERT_EQ(run.status, 0) << run.out;
  EXPECT_FALSE(contains(run.out, note)) << run.out;

  Site overridden;
  overridden.CopyShipped();
  // Loaded over the shipped home page, this one prints .Content for each listed article. The set
  // is still sound, so the note appears while the status stays 0.
  overridden.Write("web/data/home.html",
                   "{{define \"homeHTML\"}}{{range .articles}}<p>{{.Title}}</p>{{.Content}}{{end}}{{end}}");
  run = overridden.Check({});
  ASSERT_EQ(run.status, 0) << run.out;
  EXPECT_TRUE(contains(run.out, note)) << run.out;
}

// What the unit runs before each start: silent when the set is sound, the
// report on standard error when it is not, and never a failing status.
TEST(WebTemplates, WarnModeReportsOnlyFaultsAndNeverFails) {
  Site sound;
  writeSmallSet(sound);
  // Both streams must be empty here, whereas a run without --warn lists the files it found even
  // when all is well.
  Outcome run = sound.Check({"--warn"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "");

  Site broken;
  writeSmallSet(broken);
  broken.Write("web/data/article.html", "{{define \"articleHTML\"}}\n{{with .article}}\n");
  run = broken.Check({"--warn"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "");
  EXPECT_TRUE(contains(run.err, "web/data/article.html:2: template: article.html:2: unexpected EOF")) << run.err;
  EXPECT_TRUE(contains(run.err, "The site starts all the same")) << run.err;
}

}  // namespace
