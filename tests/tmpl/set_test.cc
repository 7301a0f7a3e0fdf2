/*
 * Exercises the template set from parsing to output: which definition wins when a name is
 * repeated, what errors say, and how rendering behaves across calls, threads and writers. A test
 * builds a set from named texts or from files on disk, then renders templates by name. Render
 * folds output and error into one string, so a single comparison checks both outcomes. The
 * streaming tests bypass it and hand Execute a ChunkWriter, which shows how the output was cut up
 * and can refuse a write.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fixture.h"
#include "tmpl/detail/testing.h"
#include "tmpl/tmpl.h"

namespace tmpl_test {
namespace {

namespace fs = std::filesystem;

// A scratch directory of template files, removed at the end of the test.
class TemplateDir final {
 public:
  TemplateDir() {
    // The process id keeps parallel test processes apart, the counter keeps directories within one
    // process apart. The counter is a plain int, so instances must not be constructed from several
    // threads at once.
    root_ = fs::temp_directory_path() / ("tmpl_set_test_" + std::to_string(::getpid()) + "_" +
                                         std::to_string(counter_++));
    fs::create_directories(root_);
  }
  ~TemplateDir() { fs::remove_all(root_); }

  std::string Write(const std::string& rel, const std::string& text) {
    fs::path p = root_ / rel;
    fs::create_directories(p.parent_path());
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before its path is handed to a parser.
    std::ofstream(p) << text;
    return p.string();
  }
  std::string Mkdir(const std::string& rel) {
    fs::create_directories(root_ / rel);
    return (root_ / rel).string();
  }

 private:
  static inline int counter_ = 0;
  fs::path root_;
};

// On an error the returned text is "ERR " plus the message and any partial output is dropped.
std::string Render(const tmpl::Set& set, std::string_view name) {
  tmpl::Map empty;
  auto [out, err] = set.ExecuteToString(name, tmpl::Value::OfMap(empty));
  return err ? "ERR " + err.Text() : out;
}

TEST(TmplSet, LaterFileReplacesDefinitionButNotWithAnEmptyOne) {
  TemplateDir dir;
  std::string a1 = dir.Write("tpl/a.html", R"({{define "p"}}A{{end}}{{define "homeHTML"}}home {{template "p"}}{{end}})");
  // This body holds only whitespace and a comment, which counts as empty, so it must not displace
  // the "p" from a1.
  std::string b2 = dir.Write("data/b.html", "{{define \"p\"}}  {{/* c */}}\n{{end}}");
  // The text "top" outside the definition gives the file's own template, named "a.html" after its
  // base name, a body that is not empty.
  std::string a2 = dir.Write("data/a.html", R"({{define "p"}}C{{end}}top)");

  auto [kept, err1] = tmpl::Set::ParseFiles({a1, b2});
  ASSERT_FALSE(err1) << err1.Text();
  EXPECT_EQ(Render(kept, "homeHTML"), "home A");
  // A file with nothing outside its definitions still has a template under its base name; it
  // renders as empty text, not as an undefined name.
  EXPECT_EQ(Render(kept, "a.html"), "");
  EXPECT_EQ(Render(kept, "b.html"), "");

  auto [replaced, err2] = tmpl::Set::ParseFiles({a1, b2, a2});
  ASSERT_FALSE(err2) << err2.Text();
  EXPECT_EQ(Render(replaced, "homeHTML"), "home C");
  EXPECT_EQ(Render(replaced, "a.html"), "top");  // same base name: the later file
  // Three files give four names: both a.html files share one entry. The comparison also fixes the
  // sorted order.
  EXPECT_EQ(replaced.Names(), (std::vector<std::string>{"a.html", "b.html", "homeHTML", "p"}));
}

// Which file and line the definition in effect came from, even when two
// files share a base name and when an empty definition leaves an earlier one.
TEST(TmplSet, OriginNamesFileAndLineOfTheDefinitionInEffect) {
  auto [set, err] = tmpl::Set::Parse({
      {"a.html", "{{define \"p\"}}A{{end}}\n\n{{define \"q\"}}Q{{end}}"},
      {"b.html", "\n{{define \"q\"}} {{/* nothing */}} {{end}}{{define \"p\"}}B{{end}}"},
      {"a.html", "top\n{{define \"r\"}}\nR{{end}}"},
  });
  ASSERT_FALSE(err) << err.Text();
  struct Case {
    std::string name;
    size_t file;
    int line;
  };
  for (const Case& c : std::vector<Case>{{"p", 1, 2}, {"q", 0, 3}, {"r", 2, 2}, {"a.html", 2, 1}, {"b.html", 1, 1}}) {
    const std::optional<tmpl::Set::Origin> origin = set.OriginOf(c.name);
    ASSERT_TRUE(origin.has_value()) << c.name;
    EXPECT_EQ(origin->file, c.file) << c.name;
    EXPECT_EQ(origin->line, c.line) << c.name;
  }
  EXPECT_FALSE(set.OriginOf("missing").has_value());
  EXPECT_EQ(Render(set, "p"), "B");
  // Rendering settles escaping; the origin stays the same afterwards.
  EXPECT_EQ(set.OriginOf("p")->file, 1u);
}

TEST(TmplSet, ParseFilesIsAllOrNothing) {
  TemplateDir dir;
  std::string good = dir.Write("tpl/a.html", R"({{define "homeHTML"}}ok{{end}})");
  std::string bad = dir.Write("tpl/bad.html", "{{if .x}}");
  // Two bodies with content for one name inside a single file are an error, whereas the same
  // repetition across files is a replacement.
  std::string dup = dir.Write("tpl/dup.html", R"({{define "q"}}1{{end}}{{define "q"}}2{{end}})");
  std::string subdir = dir.Mkdir("tpl/x.html");
  // Only tpl/keep is written. Adding ".html" yields a path in an existing directory whose file
  // does not exist.
  std::string missing = dir.Write("tpl/keep", "") + ".html";

  struct Case {
    std::vector<std::string> files;
    std::string err;
  };
  const Case cases[] = {
      {{}, "html/template: no files named in call to ParseFiles"},
      {{good, subdir}, "read " + subdir + ": is a directory"},
      {{good, missing}, "open " + missing + ": no such file or directory"},
      {{good, bad}, "template: bad.html:1: unexpected EOF"},
      {{dup, good}, "template: dup.html:1: template: multiple definition of template \"q\""},
  };
  // The good file comes first in three of the cases and last in one, so nothing of it may remain
  // in the set whether it precedes or follows the failure.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.err);
    auto [set, err] = tmpl::Set::ParseFiles(c.files);
    EXPECT_EQ(err.Text(), c.err);
    EXPECT_TRUE(set.Names().empty());
    EXPECT_EQ(Render(set, "homeHTML"), "ERR html/template: \"homeHTML\" is undefined");
  }
}

// Only two bodies with content clash. Here an empty one comes before "2" and a blank one after it,
// and neither replaces it or raises an error.
TEST(TmplSet, EmptyDefinitionInsideOneFileIsNoDuplicate) {
  auto [set, err] = tmpl::Set::Parse(
      {{"a.html", R"({{define "q"}}{{end}}{{define "q"}}2{{end}}{{define "q"}} {{end}})"}});
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(Render(set, "q"), "2");
}

TEST(TmplSet, EmptySetRendersNothing) {
  tmpl::Set set;
  EXPECT_TRUE(set.Names().empty());
  EXPECT_FALSE(set.Defined("homeHTML"));
  EXPECT_EQ(Render(set, "homeHTML"), "ERR html/template: \"homeHTML\" is undefined");
  EXPECT_EQ(Render(set, "articleHTML"), "ERR html/template: \"articleHTML\" is undefined");
}

// Text mode words the undefined name differently from the HTML mode used by Set::Parse. The second
// pair of quotes is empty because the set itself has no name.
TEST(TmplSet, UndefinedNamesInTextMode) {
  auto [set, err] = tmpl::detail::ParseInMode({{"x", "hi"}}, tmpl::detail::Mode::kText);
  ASSERT_FALSE(err);
  EXPECT_EQ(Render(set, "y"), "ERR template: no template \"y\" associated with template \"\"");
}

TEST(TmplSet, EscapingOutcomeIsKept) {
  auto [set, err] = tmpl::Set::Parse({{"x", R"(<p>{{template "nope"}}</p>)"}, {"ok", "<b>{{.}}</b>"}});
  ASSERT_FALSE(err);
  // Column 14 is the zero-based offset of the quoted name: "<p>" takes 0 to 2, the braces 3 and 4,
  // "template" 5 to 12 and the space 13.
  const std::string want = "ERR html/template:x:1:14: no such template \"nope\"";
  EXPECT_EQ(Render(set, "x"), want);
  // The second call must report the same error as the first, and the failure of "x" must not stop
  // "ok" in the same set from rendering below.
  EXPECT_EQ(Render(set, "x"), want);
  tmpl::Value v = tmpl::Value::String("<i>");
  EXPECT_EQ(set.ExecuteToString("ok", v).value, "<b>&lt;i&gt;</b>");
}

// Many threads render one set at once, all starting before any rendering has
// settled the escaping; the two pages share a called template.
TEST(TmplSet, ConcurrentRenderingsAgree) {
  auto [set, err] = tmpl::Set::Parse({{"page.html",
                                       R"({{define "item"}}<li><a href="/{{.ID}}/x">{{.Title}}</a></li>{{end}})"
                                       R"({{define "homeHTML"}}<ul>{{range .articles}}{{template "item" .}}{{end}}</ul>{{end}})"
                                       R"({{define "articleHTML"}}<p title="{{.title}}">{{template "item" .a}}</p>{{end}})"}});
  ASSERT_FALSE(err) << err.Text();
  PageData data;
  const std::string want[] = {
      R"(<ul><li><a href="/1/x">A&lt;b&gt;</a></li><li><a href="/2/x">B</a></li></ul>)",
      R"(<p title="T"><li><a href="/1/x">A&lt;b&gt;</a></li></p>)",
  };
  const char* names[] = {"homeHTML", "articleHTML"};
  constexpr int kThreads = 8;
  constexpr int kRenders = 200;
  std::atomic<int> wrong{0};
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  // A reference of its own: clang 14 cannot capture a structured binding.
  const tmpl::Set& shared = set;
  for (int t = 0; t < kThreads; ++t) {
    // The loop variable t is captured by value because it changes while threads start. Everything
    // else is captured by reference and stays alive until the joins.
    threads.emplace_back([&, t] {
      while (!go.load()) std::this_thread::yield();
      for (int i = 0; i < kRenders; ++i) {
        // Threads with even t begin with homeHTML and those with odd t with articleHTML, so both
        // pages compete for the first rendering. Each thread then alternates, 100 renderings of
        // each page.
        int page = (t + i) % 2;
        auto [out, e] = shared.ExecuteToString(names[page], data.value());
        // Mismatches are only counted here and are asserted once, after all threads have been
        // joined.
        if (e || out != want[page]) ++wrong;
      }
    });
  }
  go = true;
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
}

// Records each Write; can fail from a given call on.
class ChunkWriter final : public tmpl::Writer {
 public:
  // The default of -1 never equals a chunk count, so such a writer accepts everything.
  explicit ChunkWriter(int fail_at = -1) : fail_at_(fail_at) {}
  errors::Error Write(std::string_view bytes) override {
    // A refused write adds no chunk, so the count stays at fail_at_ and later calls fail as well.
    if (static_cast<int>(chunks.size()) == fail_at_) return errors::Error::New("write: broken pipe");
    chunks.emplace_back(bytes);
    return {};
  }
  std::vector<std::string> chunks;

 private:
  int fail_at_;
};

// The 20000 zeros each print as "row 0\n", 6 bytes, for 120000 bytes in all. With chunks of at
// most 17408 bytes that takes at least 7 writes, so the lower bound of more than 5 holds with room
// to spare.
TEST(TmplSet, OutputStreamsInChunks) {
  std::vector<int> rows(20000);
  auto [set, err] = tmpl::detail::ParseInMode({{"x", "{{range .}}row {{.}}\n{{end}}"}}, tmpl::detail::Mode::kText);
  ASSERT_FALSE(err);
  ChunkWriter w;
  ASSERT_FALSE(set.Execute(w, "x", tmpl::Value::From(rows)));
  ASSERT_GT(w.chunks.size(), 5u);
  std::string all;
  for (const auto& c : w.chunks) {
    EXPECT_LE(c.size(), 17 * 1024u);
    all += c;
  }
  EXPECT_EQ(all.size(), rows.size() * std::string("row 0\n").size());
}

TEST(TmplSet, WriterErrorStopsTheRendering) {
  std::vector<int> rows(20000);
  auto [set, err] = tmpl::detail::ParseInMode({{"x", "{{range .}}row {{.}}\n{{end}}"}}, tmpl::detail::Mode::kText);
  ASSERT_FALSE(err);
  // Write number 0 is accepted and number 1 is refused; Execute must hand the writer's error back
  // with its text unchanged.
  ChunkWriter w(/*fail_at=*/1);
  EXPECT_EQ(set.Execute(w, "x", tmpl::Value::From(rows)).Text(), "write: broken pipe");
  EXPECT_EQ(w.chunks.size(), 1u);
}

}  // namespace
}  // namespace tmpl_test
