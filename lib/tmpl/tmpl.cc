/*
 * Parses template texts into a set of named trees and renders them by name. Parsing defines each
 * file's trees in one SetState and then seals it, which fixes the names callers can use. The first
 * rendering of a name takes the lock, escapes in HTML mode, links the {{template}} nodes to their
 * trees and records the outcome; later renderings go straight to execution. The lock covers
 * rewriting and inspecting trees, not executing them, so a tree must be finished before its ready
 * flag is raised.
 */
#include "tmpl/tmpl.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <sys/stat.h>

#include "text/text.h"
#include "tmpl/detail/analyze/reach.h"
#include "tmpl/detail/escape/escape.h"
#include "tmpl/detail/exec/exec.h"
#include "tmpl/detail/parse/parse.h"
#include "tmpl/detail/parse/set.h"
#include "tmpl/detail/quote.h"
#include "tmpl/detail/testing.h"

namespace tmpl {
namespace detail {

// The trees of a Set, and per parsed name whether its escaping is settled.
class SetState final {
 public:
  // Prepare writes `tree` and `error` under the lock and raises `ready` last; a rendering that
  // sees `ready` true reads both without the lock.
  struct Entry {
    Tree* tree = nullptr;
    std::atomic<bool> ready{false};
    errors::Error error;  // the outcome of escaping, kept for every rendering
  };

  explicit SetState(Mode mode, Calls calls = Calls::kSettled) : mode_(mode), calls_(calls) {}

  Mode mode() const { return mode_; }
  TemplateSet& trees() { return trees_; }
  // The texts of the parsed files, in the order given: tells which file a
  // tree came from. Held here so that no address is reused by a later file.
  std::vector<std::shared_ptr<const std::string>>& sources() { return sources_; }

  // Called once parsing is done: the names a caller can render.
  void Seal() {
    // Only this fills the entries. A tree that joins the set afterwards gets no entry and cannot
    // be rendered by name from outside, though {{template}} nodes still find it in trees_.
    trees_.ForEach([&](Tree& t) {
      auto e = std::make_unique<Entry>();
      e->tree = &t;
      entries_.emplace(t.name, std::move(e));
    });
  }

  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& [name, e] : entries_) names.push_back(name);
    return names;
  }

  Entry* Find(std::string_view name) const {
    auto it = entries_.find(name);
    return it == entries_.end() ? nullptr : it->second.get();
  }

  // Runs f(trees) with the lock held, so that no escaping rewrites them
  // meanwhile.
  template <class F>
  auto Inspect(F&& f) {
    std::lock_guard<std::mutex> lock(mu_);
    return f(static_cast<const TemplateSet&>(trees_));
  }

  // Settles the escaping of `name` at its first rendering.
  void Prepare(const std::string& name, Entry& entry) {
    std::lock_guard<std::mutex> lock(mu_);
    // Two renderings can both find `ready` false before either has the lock; the second one in
    // ends here. A relaxed load is enough because the mutex already orders it after the first
    // one's writes.
    if (entry.ready.load(std::memory_order_relaxed)) return;
    errors::Error err;
    if (mode_ == Mode::kHtml) err = EscapeTemplate(trees_, name);
    if (!err) {
      // The set is asked again after escaping and the entry takes the tree found there; when none
      // is found it keeps the one from Seal. After an escaping error nothing is linked, as Execute
      // returns the error before it touches the tree.
      if (Tree* t = trees_.Find(name)) entry.tree = t;
      Resolve(*entry.tree);
    }
    entry.error = std::move(err);
    // Pairs with the acquire load in Execute: a thread that sees true also sees the tree, the
    // error and the links written above.
    entry.ready.store(true, std::memory_order_release);
  }

 private:
  // Points every {{template}} reachable from `root` at its tree, and settles
  // the calls of each tree reached for the first time. Nodes resolved before
  // are not written again: other renderings read them.
  void Resolve(const Tree& root) {
    Settle(root);
    std::vector<const Node*> stack{root.root.get()};
    // Holds the root from the start, so templates that call each other end the walk: with a
    // calling b and b calling a, the walk from a enters b, links its call back to a and does not
    // enter a again.
    std::vector<const Tree*> seen{&root};
    while (!stack.empty()) {
      const Node* n = stack.back();
      stack.pop_back();
      switch (n->type) {
        case NodeType::kList:
          for (const auto& c : static_cast<const ListNode*>(n)->nodes) stack.push_back(c.get());
          break;
        case NodeType::kIf:
        case NodeType::kRange:
        case NodeType::kWith: {
          const auto* b = static_cast<const BranchNode*>(n);
          stack.push_back(b->list.get());
          if (b->else_list) stack.push_back(b->else_list.get());
          break;
        }
        case NodeType::kTemplate: {
          auto* t = const_cast<TemplateNode*>(static_cast<const TemplateNode*>(n));
          // A node linked earlier is neither written nor followed: the walk that linked it also
          // covered its target.
          if (t->resolved) break;
          // For a name the set lacks, target is null and resolved is still set, so the lookup is
          // not repeated.
          t->target = trees_.Find(t->name);
          t->resolved = true;
          if (t->target != nullptr &&
              std::find(seen.begin(), seen.end(), t->target) == seen.end()) {
            seen.push_back(t->target);
            Settle(*t->target);
            stack.push_back(t->target->root.get());
          }
          break;
        }
        default:
          break;
      }
    }
  }

  void Settle(const Tree& tree) {
    if (calls_ == Calls::kSettled) SettleTree(const_cast<Tree&>(tree));
  }

  Mode mode_;
  Calls calls_;
  TemplateSet trees_;
  std::vector<std::shared_ptr<const std::string>> sources_;
  // std::less<> lets Find search by string_view without making a string. The map does not change
  // after Seal, so lookups take no lock.
  std::map<std::string, std::unique_ptr<Entry>, std::less<>> entries_;
  std::mutex mu_;
};

namespace {

// "pages/home.html" gives "home.html"; a path without a slash is returned whole.
std::string BaseName(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// strerror's text as Go prints it: "no such file or directory".
std::string ErrnoText(int err) {
  std::string text = std::strerror(err);
  if (!text.empty()) text[0] = text::AsciiLower(text[0]);
  return text;
}

errors::Result<std::string> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return {{}, errors::Error::New("open " + path + ": " + ErrnoText(errno))};
  }
  struct stat st {};
  // On Linux a directory can be opened for reading, so a successful open does not yet mean a
  // regular file.
  if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    return {{}, errors::Error::New("read " + path + ": is a directory")};
  }
  std::ostringstream text;
  // An empty file inserts nothing, which sets failbit on `text` but not on `in`; it therefore
  // gives an empty string and no error.
  text << in.rdbuf();
  if (in.bad()) return {{}, errors::Error::New("read " + path + ": " + ErrnoText(errno))};
  return {std::move(text).str(), {}};
}

errors::Error Build(const std::vector<std::pair<std::string, std::string>>& sources, SetState& state) {
  for (const auto& [name, text] : sources) {
    auto source = std::make_shared<const std::string>(text);
    // Stored before the pointer is moved into ParseFile. OriginOf later finds a tree's file by
    // comparing this pointer.
    state.sources().push_back(source);
    auto [trees, err] = ParseFile(name, std::move(source));
    // Leaves the state unsealed; ParseInMode then drops it and returns an empty Set.
    if (err) return err;
    for (auto& t : trees) state.trees().Define(std::move(t));
  }
  state.Seal();
  return {};
}

}  // namespace

struct SetAccess final {
  static Set Make(std::unique_ptr<SetState> state) { return Set(std::move(state)); }
  static const std::shared_ptr<const ShapeNode>& Node(const Shape& shape) { return shape.node_; }
};

errors::Result<Set> ParseInMode(const std::vector<std::pair<std::string, std::string>>& sources, Mode mode,
                                Calls calls) {
  if (sources.empty()) {
    return {Set(), errors::Error::New(mode == Mode::kHtml
                                          ? "html/template: no files named in call to ParseFiles"
                                          : "template: no files named in call to ParseFiles")};
  }
  auto state = std::make_unique<SetState>(mode, calls);
  if (errors::Error err = Build(sources, *state)) return {Set(), err};
  return {SetAccess::Make(std::move(state)), {}};
}

}  // namespace detail

Set::Set() : state_(std::make_unique<detail::SetState>(detail::Mode::kHtml)) { state_->Seal(); }
Set::Set(std::unique_ptr<detail::SetState> state) : state_(std::move(state)) {}
Set::~Set() = default;
// Leaves the source's state_ null, so the methods below test it before use.
Set::Set(Set&&) noexcept = default;
Set& Set::operator=(Set&&) noexcept = default;

errors::Result<Set> Set::Parse(const std::vector<std::pair<std::string, std::string>>& sources) {
  return detail::ParseInMode(sources, detail::Mode::kHtml);
}

errors::Result<Set> Set::ParseFiles(const std::vector<std::string>& paths) {
  std::vector<std::pair<std::string, std::string>> sources;
  sources.reserve(paths.size());
  for (const std::string& path : paths) {
    auto [text, err] = detail::ReadFile(path);
    if (err) return {Set(), err};
    // Directories are dropped from the name: a/x.html and b/x.html both define x.html.
    sources.emplace_back(detail::BaseName(path), std::move(text));
  }
  return Parse(sources);
}

errors::Error Set::Execute(Writer& out, std::string_view name, const Value& data) const {
  detail::SetState::Entry* entry = state_ ? state_->Find(name) : nullptr;
  if (entry == nullptr) {
    std::string quoted;
    detail::AppendQuote(quoted, name);
    if (state_ && state_->mode() == detail::Mode::kText) {
      return errors::Error::New("template: no template " + quoted + " associated with template \"\"");
    }
    return errors::Error::New("html/template: " + quoted + " is undefined");
  }
  if (!entry->ready.load(std::memory_order_acquire)) state_->Prepare(std::string(name), *entry);
  if (entry->error) return entry->error;
  return detail::ExecuteTree(*entry->tree, data, out);
}

errors::Result<std::string> Set::ExecuteToString(std::string_view name, const Value& data) const {
  StringWriter w;
  errors::Error err = Execute(w, name, data);
  // Output that reached the writer before an error is returned beside it.
  return {std::move(w.text), std::move(err)};
}

bool Set::MayReadRecordField(std::string_view name, const Shape& data, const RecordType& type,
                             std::string_view field) const {
  detail::SetState::Entry* entry = state_ ? state_->Find(name) : nullptr;
  if (entry == nullptr) return false;
  const detail::ShapeNode& shape = *detail::SetAccess::Node(data);
  return state_->Inspect([&](const detail::TemplateSet& trees) {
    // The tree is read from the entry here, under the lock, because Prepare may replace it there.
    return detail::MayReadField(trees, *entry->tree, shape, type, field);
  });
}

Shape Shape::Plain() { return Shape(detail::ShapeNode::Plain()); }
Shape Shape::Anything() { return Shape(detail::ShapeNode::Anything()); }

Shape Shape::OfRecord(const RecordType& type) {
  auto node = std::make_shared<detail::ShapeNode>();
  node->kind = detail::ShapeNode::Kind::kRecord;
  // Only the address is kept, so the RecordType must outlive every Shape made from it.
  node->record = &type;
  return Shape(std::move(node));
}

Shape Shape::ListOf(const Shape& element) {
  auto node = std::make_shared<detail::ShapeNode>();
  node->kind = detail::ShapeNode::Kind::kList;
  node->element = element.node_;
  return Shape(std::move(node));
}

Shape Shape::MapOf(const std::vector<std::pair<std::string, Shape>>& entries) {
  auto node = std::make_shared<detail::ShapeNode>();
  node->kind = detail::ShapeNode::Kind::kMap;
  for (const auto& [key, shape] : entries) node->entries.emplace_back(key, shape.node_);
  return Shape(std::move(node));
}

// A name whose escaping fails still counts as defined.
bool Set::Defined(std::string_view name) const { return state_ && state_->Find(name) != nullptr; }

std::vector<std::string> Set::Names() const {
  return state_ ? state_->Names() : std::vector<std::string>{};
}

std::optional<Set::Origin> Set::OriginOf(std::string_view name) const {
  const detail::SetState::Entry* entry = state_ ? state_->Find(name) : nullptr;
  if (entry == nullptr) return std::nullopt;
  const detail::Tree& tree = *entry->tree;
  const auto& sources = state_->sources();
  // Compares pointers, not contents, so two files with the same text stay apart.
  const auto file = std::find(sources.begin(), sources.end(), tree.source);
  if (file == sources.end()) return std::nullopt;
  const std::string_view before = std::string_view(**file).substr(0, std::min(tree.root->pos, (*file)->size()));
  return Origin{static_cast<size_t>(file - sources.begin()),
                1 + static_cast<int>(std::count(before.begin(), before.end(), '\n'))};
}

}  // namespace tmpl
