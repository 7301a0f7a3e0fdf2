#include "tmpl/detail/escape/escape.h"

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "tmpl/detail/parse/ast.h"
#include "tmpl/detail/escape/context.h"
#include "tmpl/detail/escape/escapers.h"
#include "tmpl/detail/escape/transition.h"
#include "tmpl/detail/parse/set.h"

namespace tmpl::detail {
namespace {

using escape::Attr;
using escape::Context;
using escape::Delim;
using escape::Escaper;
using escape::JsCtx;
using escape::State;
using escape::UrlPart;

constexpr std::string_view kErrorPrefix = "html/template:";

// An escaper to append, or the pipeline's own trailing html/urlquery kept in
// its place because it does the same job.
struct PipelineEscaper {
  bool predefined = false;
  Escaper escaper = Escaper::kHtml;
};

// What html/template counts as the same escaping, by command name: html's
// job is done by the HTML escapers, urlquery's by the URL ones.
std::string_view NormalizedEscaperName(std::string_view name) {
  if (name == "_html_template_attrescaper" || name == "_html_template_htmlescaper" ||
      name == "_html_template_rcdataescaper") {
    return "html";
  }
  if (name == "_html_template_urlescaper" || name == "_html_template_urlnormalizer") {
    return "urlquery";
  }
  return name;
}

// The predefined escaper a command calls (html or urlquery), or null.
const IdentifierNode* PredefinedEscaper(const CommandNode& cmd) {
  if (cmd.escaper != nullptr || cmd.args.empty() || cmd.args[0]->type != NodeType::kIdentifier) {
    return nullptr;
  }
  const auto& id = static_cast<const IdentifierNode&>(*cmd.args[0]);
  if (id.builtin == Builtin::kHtml || id.builtin == Builtin::kUrlquery) return &id;
  return nullptr;
}

// The name a command shows for the equivalence of escapers, or "".
std::string_view CommandEscaperName(const CommandNode& cmd) {
  if (cmd.escaper != nullptr) return cmd.escaper_name;
  if (!cmd.args.empty() && cmd.args[0]->type == NodeType::kIdentifier) {
    return static_cast<const IdentifierNode&>(*cmd.args[0]).name;
  }
  return {};
}

std::unique_ptr<CommandNode> NativeCommand(Escaper e, size_t pos) {
  auto cmd = std::make_unique<CommandNode>(pos);
  cmd->escaper = escape::EscaperFunction(e);
  cmd->escaper_name = std::string(escape::EscaperName(e));
  return cmd;
}

// Appends the escapers to pipeline p. A trailing html or urlquery that one
// of them would duplicate takes that escaper's place; escapers the pipeline
// already has (the tree was escaped before) are not added again.
void EnsurePipelineContains(PipeNode& p, std::vector<PipelineEscaper> s) {
  if (s.empty()) return;
  size_t pipeline_len = p.cmds.size();
  std::unique_ptr<CommandNode> predefined;
  if (pipeline_len > 0) {
    CommandNode& last = *p.cmds.back();
    if (const IdentifierNode* id = PredefinedEscaper(last)) {
      std::string esc = id->name;
      if (p.cmds.size() == 1 && last.args.size() > 1) {
        // {{html a b}}: print the arguments as html would see them, then
        // escape: {{_eval_args_ a b | html}}.
        auto html = std::make_unique<CommandNode>(last.pos);
        html->args.push_back(last.args[0]->Clone());
        last.args[0] = std::make_unique<IdentifierNode>(last.args[0]->pos, "_eval_args_",
                                                        Builtin::kPrint);
        p.cmds.push_back(std::move(html));
        ++pipeline_len;
      }
      bool dup = false;
      for (PipelineEscaper& e : s) {
        if (NormalizedEscaperName(escape::EscaperName(e.escaper)) == esc) {
          e.predefined = true;
          dup = true;
        }
      }
      if (dup) {
        predefined = std::move(p.cmds.back());
        p.cmds.pop_back();
        --pipeline_len;
      }
    }
  }
  std::set<std::string, std::less<>> inserted;
  for (size_t i = 0; i < pipeline_len; ++i) {
    std::string_view name = CommandEscaperName(*p.cmds[i]);
    if (!name.empty()) inserted.insert(std::string(NormalizedEscaperName(name)));
  }
  for (const PipelineEscaper& e : s) {
    if (e.predefined) {
      if (predefined && !inserted.contains(CommandEscaperName(*predefined))) {
        p.cmds.push_back(std::move(predefined));
      }
      continue;
    }
    if (!inserted.contains(NormalizedEscaperName(escape::EscaperName(e.escaper)))) {
      p.cmds.push_back(NativeCommand(e.escaper, p.pos));
    }
  }
}

// Line of byte `pos` in the tree's source, counting from 1.
int LineOf(const Tree& t, size_t pos) {
  if (!t.source) return 1;
  std::string_view text(*t.source);
  pos = std::min(pos, text.size());
  return 1 + static_cast<int>(std::count(text.begin(), text.begin() + static_cast<long>(pos), '\n'));
}

// The {{break}} and {{continue}} contexts of the innermost {{range}}.
struct RangeContext {
  RangeContext* outer = nullptr;
  struct Exit {
    Context c;
    const Tree* tree;
    size_t pos;
  };
  std::vector<Exit> breaks;
  std::vector<Exit> continues;
};

// Rewrites made by one escaping attempt, applied only once the whole
// template is known to escape.
struct Edits {
  std::map<ActionNode*, std::vector<PipelineEscaper>> actions;
  std::map<TemplateNode*, std::string> templates;
  std::map<TextNode*, std::string> texts;

  void MergeFrom(Edits& other) {
    for (auto& [n, v] : other.actions) actions[n] = std::move(v);
    for (auto& [n, v] : other.templates) templates[n] = std::move(v);
    for (auto& [n, v] : other.texts) texts[n] = std::move(v);
  }
};

// One escaping attempt over a template and its callees. Attempts nest: an
// attempt whose outcome may be discarded (a loop body's second pass, a
// guessed output context) runs in a child and is merged on success.
class EscapePass final {
 public:
  EscapePass(TemplateSet& set, EscapePass* parent)
      : set_(set), parent_(parent) {
    if (parent_ != nullptr) {
      output_ = parent_->output_;
      range_ = parent_->range_;
      tree_ = parent_->tree_;
    }
  }

  // The output context of template `name` entered in context c, and the
  // name of the (possibly specialised) tree that renders it.
  std::pair<Context, std::string> EscapeTree(Context c, const Node* node, const std::string& name) {
    // A template called in script code may hold the script's first bytes.
    if (c.state == State::kJS && c.delim == Delim::kNone) c.script_start = true;
    std::string dname = escape::Mangle(c, name);
    // An escaped tree's calls already name the trees for their contexts.
    if (tree_ != nullptr && tree_->escaped) dname = name;
    called_.insert(dname);
    if (auto it = output_.find(dname); it != output_.end()) return {it->second, dname};
    Tree* t = Lookup(name);
    if (t == nullptr) {
      Context e = escape::ErrorContext("no such template " + escape::GoQuote(name));
      Locate(e, node);
      return {e, dname};
    }
    if (dname != name) {
      Tree* dt = Lookup(dname);
      if (dt == nullptr) {
        auto copy = t->Clone(dname);
        dt = copy.get();
        derived_[dname] = std::move(copy);
      }
      t = dt;
    }
    return {ComputeOutCtx(c, *t), dname};
  }

  // Applies the rewrites and adds the specialised trees to the set; marks
  // every tree reached as escaped.
  void Commit() {
    for (auto& [n, text] : edits_.texts) n->text = std::move(text);
    for (auto& [n, s] : edits_.actions) EnsurePipelineContains(*n->pipe, std::move(s));
    for (auto& [n, name] : edits_.templates) n->name = std::move(name);
    for (auto& [name, tree] : derived_) set_.Add(std::move(tree));
    derived_.clear();
    for (const auto& [name, c] : output_) {
      if (Tree* t = set_.Find(name)) t->escaped = true;
    }
  }

 private:
  Tree* Lookup(const std::string& name) {
    if (Tree* t = set_.Find(name)) return t;
    for (EscapePass* p = this; p != nullptr; p = p->parent_) {
      if (auto it = p->derived_.find(name); it != p->derived_.end()) return it->second.get();
    }
    return nullptr;
  }

  void Locate(Context& c, const Node* node) const {
    if (c.state == State::kError && node != nullptr && tree_ != nullptr && c.err_location.empty() &&
        c.err_line == 0) {
      c.err_location = tree_->Location(node->pos);
    }
  }

  Context ComputeOutCtx(const Context& c, Tree& t) {
    auto [c1, ok] = EscapeTemplateBody(c, t);
    if (!ok) {
      // Try again assuming c1 is the output context.
      auto [c2, ok2] = EscapeTemplateBody(c1, t);
      if (ok2) {
        c1 = std::move(c2);
        ok = true;
      }
    }
    if (!ok && c1.state != State::kError) {
      Context e = escape::ErrorContext("cannot compute output context for template " + t.name);
      const Tree* saved = tree_;
      tree_ = &t;
      Locate(e, t.root.get());
      tree_ = saved;
      return e;
    }
    return c1;
  }

  std::pair<Context, bool> EscapeTemplateBody(const Context& c, Tree& t) {
    // Assume the template ends where it starts, so recursive calls resolve.
    output_[t.name] = c;
    const Tree* saved = tree_;
    tree_ = &t;
    auto result = EscapeListConditionally(c, t.root.get(), [&](EscapePass& e1, const Context& c1) {
      if (c1.state == State::kError) return false;
      // Without recursion c1 is exact; with it, it must match the guess. A
      // guessed script start only made a `#!` after a call a comment, which
      // is harmless where it is not the start.
      if (!e1.called_.contains(t.name)) return true;
      Context guess = c;
      guess.script_start = c1.script_start;
      return guess == c1;
    });
    tree_ = saved;
    return result;
  }

  template <class Filter>
  std::pair<Context, bool> EscapeListConditionally(const Context& c, ListNode* n, Filter&& filter) {
    EscapePass e1(set_, this);
    Context c1 = e1.EscapeList(c, n);
    bool ok = filter(e1, c1);
    if (ok) {
      for (auto& [k, v] : e1.output_) output_[k] = v;
      for (auto& [k, v] : e1.derived_) derived_[k] = std::move(v);
      called_.insert(e1.called_.begin(), e1.called_.end());
      edits_.MergeFrom(e1.edits_);
    }
    return {c1, ok};
  }

  Context EscapeList(Context c, ListNode* n) {
    if (n == nullptr) return c;
    for (auto& m : n->nodes) {
      c = Escape(std::move(c), m.get());
      if (c.state == State::kDead) break;
    }
    return c;
  }

  Context Escape(Context c, Node* n) {
    switch (n->type) {
      case NodeType::kAction: return EscapeAction(std::move(c), static_cast<ActionNode*>(n));
      case NodeType::kBreak:
      case NodeType::kContinue: {
        if (range_ == nullptr) return c;  // the parser allows these only in a range
        auto& exits = n->type == NodeType::kBreak ? range_->breaks : range_->continues;
        exits.push_back({std::move(c), tree_, n->pos});
        Context dead;
        dead.state = State::kDead;
        return dead;
      }
      case NodeType::kComment: return c;
      case NodeType::kIf: return EscapeBranch(c, static_cast<BranchNode*>(n), "if");
      case NodeType::kRange: return EscapeBranch(c, static_cast<BranchNode*>(n), "range");
      case NodeType::kWith: return EscapeBranch(c, static_cast<BranchNode*>(n), "with");
      case NodeType::kList: return EscapeList(std::move(c), static_cast<ListNode*>(n));
      case NodeType::kTemplate: return EscapeTemplateCall(c, static_cast<TemplateNode*>(n));
      case NodeType::kText: return EscapeText(c, static_cast<TextNode*>(n));
      default: return c;
    }
  }

  Context EscapeAction(Context c, ActionNode* n) {
    // Variable declarations and assignments print nothing.
    if (!n->pipe->decl.empty()) return c;
    c = escape::Nudge(std::move(c));
    if (c.state == State::kAttrName && c.needs_separator) {
      // Straight after a tag name a value would lengthen the tag name; after
      // branches that disagree, it would be read two ways.
      Context e = escape::ErrorContext("expected space, attr name, or end of tag, but got " +
                                       escape::GoQuote(n->String()));
      Locate(e, n);
      return e;
    }
    const auto& cmds = n->pipe->cmds;
    for (size_t pos = 0; pos < cmds.size(); ++pos) {
      const IdentifierNode* id = PredefinedEscaper(*cmds[pos]);
      if (id == nullptr) continue;
      bool unquoted_html = c.state == State::kAttr && c.delim == Delim::kSpaceOrTagEnd &&
                           id->builtin == Builtin::kHtml;
      if (pos + 1 < cmds.size() || unquoted_html) {
        Context e = escape::ErrorContext("predefined escaper " + escape::GoQuote(id->name) +
                                         " disallowed in template");
        Locate(e, n);
        return e;
      }
    }
    std::vector<PipelineEscaper> s;
    auto add = [&s](Escaper e) { s.push_back({false, e}); };
    switch (c.state) {
      case State::kError:
        return c;
      case State::kURL:
      case State::kCSSDqStr:
      case State::kCSSSqStr:
      case State::kCSSDqURL:
      case State::kCSSSqURL:
      case State::kCSSURL:
        switch (c.url_part) {
          case UrlPart::kNone:
            add(Escaper::kUrlFilter);
            [[fallthrough]];
          case UrlPart::kPreQuery:
            if (c.state == State::kCSSDqStr || c.state == State::kCSSSqStr) {
              add(Escaper::kCss);
            } else {
              add(Escaper::kUrlNormalizer);
            }
            break;
          case UrlPart::kQueryOrFrag:
            add(Escaper::kUrlEscaper);
            break;
          case UrlPart::kUnknown: {
            Context e = escape::ErrorContext(n->String() +
                                             " appears in an ambiguous context within a URL");
            Locate(e, n);
            return e;
          }
        }
        break;
      case State::kJS:
        add(Escaper::kJsVal);
        // A '/' after a value is a division.
        c.js_ctx = JsCtx::kDivOp;
        c.script_start = false;
        break;
      case State::kJSDqStr:
      case State::kJSSqStr: add(Escaper::kJsStr); break;
      case State::kJSTmplLit: add(Escaper::kJsTmplLit); break;
      case State::kJSRegexp: add(Escaper::kJsRegexp); break;
      case State::kCSS: add(Escaper::kCssValueFilter); break;
      case State::kText: add(Escaper::kHtml); break;
      case State::kRCDATA: add(Escaper::kRcdata); break;
      case State::kAttr: break;  // the delimiter decides
      case State::kAttrName:
      case State::kTag:
        c.state = State::kAttrName;
        add(Escaper::kHtmlNameFilter);
        break;
      case State::kSrcset: add(Escaper::kSrcset); break;
      default:
        if (escape::IsComment(c.state)) add(Escaper::kComment);
        break;
    }
    switch (c.delim) {
      case Delim::kNone: break;
      case Delim::kSpaceOrTagEnd: add(Escaper::kNospace); break;
      default: add(Escaper::kAttr); break;
    }
    if (!tree_->escaped) edits_.actions[n] = std::move(s);
    return c;
  }

  Context EscapeBranch(const Context& c, BranchNode* n, std::string_view node_name) {
    const bool is_range = node_name == "range";
    RangeContext rc{range_, {}, {}};
    if (is_range) range_ = &rc;
    Context c0 = EscapeList(c, n->list.get());
    if (is_range) {
      if (c0.state != State::kError) c0 = JoinRange(std::move(c0), rc);
      range_ = rc.outer;
      if (c0.state == State::kError) return c0;
      // The body may run again: running it twice must end where once does.
      RangeContext rc2{range_, {}, {}};
      range_ = &rc2;
      auto [c1, ok] = EscapeListConditionally(c0, n->list.get(),
                                              [](EscapePass&, const Context&) { return false; });
      const bool body_failed = c1.state == State::kError;
      c0 = escape::Join(c0, c1, node_name);
      if (c0.state == State::kError) {
        range_ = rc2.outer;
        if (!body_failed) Locate(c0, n);
        c0.err_line = LineOf(*tree_, n->pos);
        c0.err = "on range loop re-entry: " + c0.err;
        return c0;
      }
      c0 = JoinRange(std::move(c0), rc2);
      range_ = rc2.outer;
      if (c0.state == State::kError) return c0;
    }
    Context c1 = EscapeList(c, n->else_list.get());
    const bool branch_failed = c0.state == State::kError || c1.state == State::kError;
    Context j = escape::Join(c0, c1, node_name);
    if (!branch_failed) Locate(j, n);
    return j;
  }

  // Joins the contexts at the loop's {{break}}s and {{continue}}s into c0.
  Context JoinRange(Context c0, const RangeContext& rc) {
    for (const auto* exits : {&rc.breaks, &rc.continues}) {
      for (const RangeContext::Exit& x : *exits) {
        c0 = escape::Join(c0, x.c, "range");
        if (c0.state == State::kError) {
          if (c0.err_location.empty() && c0.err_line == 0 && x.tree != nullptr) {
            c0.err_location = x.tree->Location(x.pos);
          }
          if (x.tree != nullptr) c0.err_line = LineOf(*x.tree, x.pos);
          c0.err = std::string(exits == &rc.breaks ? "at range loop break: "
                                                   : "at range loop continue: ") +
                   c0.err;
          return c0;
        }
      }
    }
    return c0;
  }

  Context EscapeTemplateCall(const Context& c, TemplateNode* n) {
    if (c.state == State::kError) return c;
    auto [c1, name] = EscapeTree(c, n, n->name);
    if (name != n->name && !tree_->escaped) edits_.templates[n] = name;
    return c1;
  }

  Context EscapeText(const Context& c, TextNode* n) {
    escape::TextResult r = escape::EscapeText(c, n->text);
    if (r.context.state != State::kError && r.out != n->text && !tree_->escaped) {
      edits_.texts[n] = std::move(r.out);
    }
    return std::move(r.context);
  }

  TemplateSet& set_;
  EscapePass* parent_;
  std::map<std::string, Context> output_;
  std::map<std::string, std::unique_ptr<Tree>> derived_;
  std::set<std::string> called_;
  Edits edits_;
  RangeContext* range_ = nullptr;
  const Tree* tree_ = nullptr;
};

std::string ErrorText(const Context& c, const std::string& name) {
  std::string s(kErrorPrefix);
  if (!c.err_location.empty()) {
    s += c.err_location;
  } else if (c.err_line != 0) {
    s += name + ":" + std::to_string(c.err_line);
  } else {
    s += name;
  }
  s += ": ";
  s += c.err;
  return s;
}

}  // namespace

errors::Error EscapeTemplate(TemplateSet& set, const std::string& name) {
  if (Tree* t = set.Find(name); t != nullptr && t->escaped) return {};
  EscapePass pass(set, nullptr);
  auto [c, dname] = pass.EscapeTree(Context{}, nullptr, name);
  if (c.state == State::kError) return errors::Error::New(ErrorText(c, name));
  if (c.state != State::kText) {
    return errors::Error::New(std::string(kErrorPrefix) + name +
                              ": ends in a non-text context: " + escape::ToString(c));
  }
  pass.Commit();
  return {};
}

}  // namespace tmpl::detail
