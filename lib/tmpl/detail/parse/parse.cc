/*
 * Turns template text into syntax trees by recursive descent, giving one tree for the text itself
 * and further ones for its {{define}} and {{block}} bodies. ParseFile runs a Parser once: ParseTop
 * pulls tokens from the Lexer through a put-back queue, bodies go through ItemList, and
 * expressions through Pipeline, Command, Operand and Term. Variables are resolved to frame slots
 * while parsing, using the TreeContext that ctx_ points to, so ctx_ has to be switched when a body
 * with its own variables starts and switched back afterwards. The first failure throws
 * ParseFailure, and Run turns the stored message into the returned error, without any trees.
 */
#include "tmpl/detail/parse/parse.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <map>

#include "tmpl/detail/parse/lex.h"
#include "tmpl/detail/quote.h"
#include "tmpl/detail/stack.h"

namespace tmpl::detail {
namespace {

struct BuiltinName {
  std::string_view name;
  Builtin builtin;
};
// FindBuiltin scans this table from the front, so a name listed twice would resolve to its first
// entry.
constexpr BuiltinName kBuiltins[] = {
    {"and", Builtin::kAnd},       {"or", Builtin::kOr},
    {"not", Builtin::kNot},       {"len", Builtin::kLen},
    {"index", Builtin::kIndex},   {"slice", Builtin::kSlice},
    {"print", Builtin::kPrint},   {"printf", Builtin::kPrintf},
    {"println", Builtin::kPrintln}, {"eq", Builtin::kEq},
    {"ne", Builtin::kNe},         {"lt", Builtin::kLt},
    {"le", Builtin::kLe},         {"gt", Builtin::kGt},
    {"ge", Builtin::kGe},         {"html", Builtin::kHtml},
    {"js", Builtin::kJs},         {"urlquery", Builtin::kUrlquery},
    {"call", Builtin::kCall},
};

// Unwinds the recursive descent; the message is kept by the parser.
struct ParseFailure {};

// Relies on the order of Tok: the keywords are its last enumerators, from kBlock on, so a new
// non-keyword token has to be added before kBlock. The dot counts as a keyword here, which makes
// it print as <.> in messages.
bool IsKeyword(Tok t) { return t >= Tok::kBlock || t == Tok::kDot; }

// Go's text for a token in "unexpected X" messages.
std::string TokenText(const Token& t) {
  if (t.type == Tok::kEof) return "EOF";
  if (t.type == Tok::kError) return t.error;
  if (IsKeyword(t.type)) return "<" + std::string(t.value) + ">";
  std::string out;
  std::string_view v = t.value;
  // The size is in bytes but the cut is in characters, so a longer value may still be shown whole.
  // Six two-byte characters are 12 bytes and enter this branch, yet cut reaches 12 and no "..." is
  // added, while "hello world" is cut to its first ten characters.
  if (v.size() > 10) {
    // %.10q: the first ten characters, quoted, then "...".
    size_t cut = 0;
    // Moving by whole runes keeps the cut from splitting a multi-byte character.
    for (int n = 0; n < 10 && cut < v.size(); ++n) cut += DecodeRune(v.substr(cut)).len;
    AppendQuote(out, v.substr(0, cut));
    if (cut < v.size()) out += "...";
    return out;
  }
  AppendQuote(out, v);
  return out;
}

// A template being parsed: a file's own tree or one of its definitions.
struct TreeContext {
  // A variable in scope. Lookups run from the back of vars, so a later declaration shadows an
  // earlier one of the same name.
  struct Var {
    std::string name;
    int slot;
  };
  // Each tree starts with $ in slot 0, which is why next_slot and max_slots both begin at 1.
  std::vector<Var> vars{{"$", 0}};
  // Counts the {{range}} bodies open around the current position within this tree; LoopControl
  // rejects {{break}} and {{continue}} while it is 0.
  int range_depth = 0;
  // next_slot falls back when a control structure ends, so slots are reused by later siblings.
  // max_slots keeps the highest value reached and becomes the frame size of the tree.
  int next_slot = 1;
  int max_slots = 1;
};

// Serves a single parse: Run moves the trees out, and after a failure depth_, ctx_ and the token
// queue are left as they were at the throw.
class Parser final {
 public:
  // The text must not be null, since it is dereferenced here for the lexer. The lexer is given a
  // view of that text, so text_ has to be declared before lex_ and must keep the string alive
  // while tokens are in use.
  Parser(const std::string& name, std::shared_ptr<const std::string> text)
      : name_(name), text_(std::move(text)), lex_(*text_) {}

  errors::Result<std::vector<std::unique_ptr<Tree>>> Run() {
    try {
      ParseTop();
    } catch (const ParseFailure&) {
      return {{}, errors::Error::New(message_)};
    }
    return {std::move(trees_), {}};
  }

 private:
  // Reports the line of the furthest token read from the lexer, which after a peek can lie beyond
  // the token being handled. Use FailAt where the fault belongs to an earlier line.
  [[noreturn]] void Fail(const std::string& message) { FailAt(last_line_, message); }
  [[noreturn]] void FailAt(int line, const std::string& message) {
    message_ = "template: " + name_ + ":" + std::to_string(line) + ": " + message;
    throw ParseFailure{};
  }

  // Serves put-back tokens first and asks the lexer only when there are none. Lexer errors end the
  // parse here, so callers don't have to handle kError.
  Token Next() {
    if (!ahead_.empty()) {
      Token t = std::move(ahead_.front());
      ahead_.pop_front();
      return t;
    }
    Token t = lex_.Next();
    // Tokens taken from the queue don't change last_line_, as they set it when they were first
    // read.
    last_line_ = t.line;
    if (t.type == Tok::kError) {
      std::string extra;
      // The start of the action is added only when it lies on another line than the error.
      if (action_line_ != 0 && action_line_ != t.line) {
        extra = " in action started at " + name_ + ":" + std::to_string(action_line_);
        if (t.error.ends_with(" action")) extra = extra.substr(std::string_view(" in action").size());
      }
      Fail(t.error + extra);
    }
    return t;
  }
  // Puts a token at the front, so several tokens have to be put back in reverse: the last one
  // returned is the next one read.
  void Backup(Token t) { ahead_.push_front(std::move(t)); }
  Token Peek() {
    Token t = Next();
    Backup(t);
    return t;
  }
  Token NextNonSpace() {
    Token t = Next();
    while (t.type == Tok::kSpace) t = Next();
    return t;
  }
  // Not a pure peek: spaces before the token are dropped for good. A caller that still needs to
  // know about a space has to look with Peek first.
  Token PeekNonSpace() {
    Token t = NextNonSpace();
    Backup(t);
    return t;
  }
  [[noreturn]] void Unexpected(const Token& t, std::string_view context) {
    Fail("unexpected " + TokenText(t) + " in " + std::string(context));
  }
  Token Expect(Tok type, std::string_view context) {
    Token t = NextNonSpace();
    if (t.type != type) Unexpected(t, context);
    return t;
  }

  // Parses one more level of nesting with `parse`, continuing on a fresh
  // stack when this one runs short.
  template <class F>
  auto Nested(F&& parse) -> decltype(parse()) {
    // Control structures, blocks and parenthesized pipelines share this one counter, so mixed
    // nesting adds up. A failure leaves it raised, which doesn't matter because the parse is then
    // over.
    if (++depth_ > kMaxParseDepth) Fail("max expression depth exceeded");
    decltype(parse()) node;
    if (!gauge_.Low()) {
      node = parse();
    } else {
      // The gauge describes the stack in use, so it is replaced while running on the spare stack
      // and put back afterwards. Otherwise deeper levels would measure against the wrong stack.
      const StackGauge saved = gauge_;
      auto run = [&] {
        gauge_ = StackGauge::ForSpareStack();
        // The result travels through the captured node, since RunOnSpareStack itself only tells
        // whether it could run.
        node = parse();
      };
      if (!RunOnSpareStack(run)) Fail("max expression depth exceeded");
      gauge_ = saved;
    }
    --depth_;
    return node;
  }

  // ---- trees ----

  std::unique_ptr<Tree> NewTree(std::string name) {
    auto tree = std::make_unique<Tree>();
    tree->name = std::move(name);
    tree->parse_name = name_;
    tree->source = text_;
    return tree;
  }

  // Adds a finished tree; a second non-empty one of a name is an error.
  void AddTree(std::unique_ptr<Tree> tree, const TreeContext& ctx) {
    // Slots are known only once the whole body has been parsed, so the frame size is set here and
    // not in NewTree.
    tree->frame_size = ctx.max_slots;
    auto it = index_.find(tree->name);
    if (it == index_.end()) {
      index_.emplace(tree->name, trees_.size());
      trees_.push_back(std::move(tree));
      return;
    }
    std::unique_ptr<Tree>& old = trees_[it->second];
    // An empty tree gives way to a later one, in the same place in trees_ so that the position
    // held in index_ stays right. If the old tree has content and the new one is empty, the new
    // one is dropped without an error.
    if (IsEmptyTree(*old->root)) {
      old = std::move(tree);
    } else if (!IsEmptyTree(*tree->root)) {
      std::string quoted;
      AppendQuote(quoted, tree->name);
      Fail("template: multiple definition of template " + quoted);
    }
  }

  // Definitions are recognized only here. A {{define}} inside a body reaches Action, which reads
  // it as a pipeline and fails with "unexpected <define> in command".
  void ParseTop() {
    TreeContext ctx;
    ctx_ = &ctx;
    auto tree = NewTree(name_);
    tree->root = std::make_unique<ListNode>(0);
    while (Peek().type != Tok::kEof) {
      if (Peek().type == Tok::kLeftDelim) {
        Token delim = Next();
        Token t = NextNonSpace();
        if (t.type == Tok::kDefine) {
          ParseDefinition(delim.line);
          // ParseDefinition leaves ctx_ pointing at its own local context, which no longer exists,
          // so it has to be set back before parsing goes on.
          ctx_ = &ctx;
          continue;
        }
        // The keyword goes back first and the delimiter second, so that TextOrAction reads the
        // delimiter first. Spaces between them are already gone.
        Backup(t);
        Backup(delim);
      }
      std::unique_ptr<Node> n = TextOrAction();
      // Real nodes returned by TextOrAction are not lists, so the list type alone identifies a
      // marker. At this level no body is open that it could close.
      if (n->type == NodeType::kList) {  // an {{end}} or {{else}} marker
        Fail("unexpected " + Marker(*n));
      }
      tree->root->nodes.push_back(std::move(n));
    }
    // The tree of the text itself is added last, after its definitions, so a definition of the
    // same name is already present and the rules of AddTree decide between them.
    AddTree(std::move(tree), ctx);
  }

  // Called after {{define has been read. The name is a quoted or raw string and is stored
  // unquoted; the body gets a fresh context, so it sees none of the variables of the surrounding
  // text.
  void ParseDefinition(int line) {
    TreeContext ctx;
    ctx_ = &ctx;
    constexpr std::string_view kContext = "define clause";
    Token name = NextNonSpace();
    if (name.type != Tok::kString && name.type != Tok::kRawString) Unexpected(name, kContext);
    std::string text;
    if (!Unquote(name.value, text)) Fail("invalid syntax");
    Expect(Tok::kRightDelim, kContext);
    auto tree = NewTree(text);
    auto [list, end] = ItemList("define", line);
    // A definition has no else part, so an {{else}} that ends its body is an error.
    if (!IsEnd(*end)) Fail("unexpected " + Marker(*end) + " in " + std::string(kContext));
    tree->root = std::move(list);
    AddTree(std::move(tree), ctx);
  }

  // {{end}} and {{else}} come back from Action as marker nodes: a ListNode
  // whose pos is the marker's and whose first node tells which (a text of
  // "end" or "else").
  static std::unique_ptr<Node> MakeMarker(size_t pos, std::string_view what) {
    auto m = std::make_unique<ListNode>(pos);
    m->nodes.push_back(std::make_unique<TextNode>(pos, std::string(what)));
    return m;
  }
  static bool IsMarker(const Node& n) { return n.type == NodeType::kList; }
  static bool IsEnd(const Node& n) {
    return static_cast<const TextNode&>(*static_cast<const ListNode&>(n).nodes[0]).text == "end";
  }
  static std::string Marker(const Node& n) { return IsEnd(n) ? "{{end}}" : "{{else}}"; }

  // A body up to its {{end}} or {{else}}, which is returned as well. The
  // file ending first is reported at the line of the action left open, the
  // innermost one, since the author's fault is there and not at the end.
  // When an {{if}}, {{range}} or {{with}} inside it took the last {{end}},
  // that one is as likely to lack its own, and both are named.
  std::pair<std::unique_ptr<ListNode>, std::unique_ptr<Node>> ItemList(std::string_view opener, int line) {
    auto list = std::make_unique<ListNode>(Peek().pos);
    // The pointer stays good while the list grows, because the list holds owning pointers and the
    // nodes themselves don't move.
    const Node* last_control = nullptr;
    while (PeekNonSpace().type != Tok::kEof) {
      std::unique_ptr<Node> n = TextOrAction();
      if (IsMarker(*n)) return {std::move(list), std::move(n)};
      if (n->type == NodeType::kIf || n->type == NodeType::kRange || n->type == NodeType::kWith) {
        last_control = n.get();
      }
      list->nodes.push_back(std::move(n));
    }
    // When the opener is on the line where the text ends, naming that line again would add
    // nothing, so the short message is used.
    if (line <= 0 || line == last_line_) Fail("unexpected EOF");
    const std::string open = "{{" + std::string(opener) + "}}";
    if (last_control != nullptr) {
      const std::string inner = last_control->type == NodeType::kIf      ? "{{if}}"
                                : last_control->type == NodeType::kRange ? "{{range}}"
                                                                         : "{{with}}";
      FailAt(LineOf(last_control->pos), "unexpected EOF: this " + inner + " or the " + open + " of line " +
                                            std::to_string(line) + " lacks its {{end}}");
    }
    FailAt(line, "unexpected EOF: " + open + " without {{end}}");
  }

  int LineOf(size_t pos) const {
    const size_t end = std::min(pos, text_->size());
    return 1 + static_cast<int>(std::count(text_->begin(), text_->begin() + static_cast<long>(end), '\n'));
  }

  std::unique_ptr<Node> TextOrAction() {
    Token t = NextNonSpace();
    switch (t.type) {
      case Tok::kText:
        return std::make_unique<TextNode>(t.pos, std::string(t.value));
      case Tok::kLeftDelim: {
        // Bodies are parsed inside Action, and their own actions overwrite action_line_. Restoring
        // it lets an error after a nested action name the enclosing one again, and at the top
        // level it goes back to 0, meaning no action is open.
        int saved = action_line_;
        action_line_ = t.line;
        std::unique_ptr<Node> n = Action();
        action_line_ = saved;
        return n;
      }
      default:
        Unexpected(t, "input");
    }
  }

  std::unique_ptr<Node> Action() {
    Token t = NextNonSpace();
    switch (t.type) {
      case Tok::kBlock: return BlockControl();
      case Tok::kBreak: return LoopControl(t, true);
      case Tok::kContinue: return LoopControl(t, false);
      case Tok::kElse: return ElseControl();
      // The marker takes the position of the closing delimiter, not of the keyword.
      case Tok::kEnd: return MakeMarker(Expect(Tok::kRightDelim, "end").pos, "end");
      case Tok::kIf: return Control(NodeType::kIf);
      case Tok::kRange: return Control(NodeType::kRange);
      case Tok::kTemplate: return TemplateControl();
      case Tok::kWith: return Control(NodeType::kWith);
      default: break;
    }
    // Not a keyword that starts a statement, so the token is the beginning of a pipeline and goes
    // back for Pipeline to read.
    Backup(t);
    size_t pos = Peek().pos;
    return std::make_unique<ActionNode>(pos, Pipeline("command", Tok::kRightDelim));
  }

  std::unique_ptr<Node> LoopControl(const Token& t, bool is_break) {
    std::string_view name = is_break ? "{{break}}" : "{{continue}}";
    Token next = NextNonSpace();
    if (next.type != Tok::kRightDelim) Unexpected(next, name);
    if (ctx_->range_depth == 0) Fail(std::string(name) + " outside {{range}}");
    if (is_break) return std::make_unique<BreakNode>(t.pos);
    return std::make_unique<ContinueNode>(t.pos);
  }

  // For a chained {{else if}} or {{else with}} the keyword is only peeked at and stays in the
  // queue, where ControlBody looks for it. A chain that doesn't fit, such as {{else with}} under
  // an {{if}}, is left there and fails in TextOrAction as unexpected input.
  std::unique_ptr<Node> ElseControl() {
    Token peek = PeekNonSpace();
    // {{else if ...}} and {{else with ...}} read as {{else}}{{if ...}}.
    if (peek.type == Tok::kIf || peek.type == Tok::kWith) return MakeMarker(peek.pos, "else");
    return MakeMarker(Expect(Tok::kRightDelim, "else").pos, "else");
  }

  std::unique_ptr<Node> Control(NodeType type) {
    return Nested([&] { return ControlBody(type); });
  }

  std::unique_ptr<Node> ControlBody(NodeType type) {
    std::string_view context = type == NodeType::kIf ? "if" : type == NodeType::kRange ? "range" : "with";
    const int opened = action_line_;
    // Taken before the pipeline is parsed, so that variables declared in it go out of scope at the
    // {{end}} too. With next_slot at 1, {{if $a := .X}} uses slot 1, and the next declaration
    // after its {{end}} gets slot 1 again.
    size_t vars_mark = ctx_->vars.size();
    int slot_mark = ctx_->next_slot;
    auto node = std::make_unique<BranchNode>(type, 0);
    node->pipe = Pipeline(context, Tok::kRightDelim);
    node->pos = node->pipe->pos;
    // Raised for the main body alone: a {{break}} in the pipeline's else part has no loop of this
    // {{range}} to leave.
    if (type == NodeType::kRange) ++ctx_->range_depth;
    auto [list, next] = ItemList(context, opened);
    if (type == NodeType::kRange) --ctx_->range_depth;
    node->list = std::move(list);
    if (!IsEnd(*next)) {
      Tok chained = type == NodeType::kIf ? Tok::kIf : type == NodeType::kWith ? Tok::kWith : Tok::kEof;
      if (chained != Tok::kEof && Peek().type == chained) {
        // The chained control becomes the single node of the else list and reads the shared
        // {{end}} itself, so none is expected here. It goes through Control, so each link of a
        // long else-if chain counts as one more level of nesting.
        Next();
        node->else_list = std::make_unique<ListNode>(next->pos);
        node->else_list->nodes.push_back(Control(type));
      } else {
        auto [else_list, end] = ItemList(context, opened);
        // A second {{else}} lands here, as the else part can be closed only by {{end}}.
        if (!IsEnd(*end)) Fail("expected end; found " + Marker(*end));
        node->else_list = std::move(else_list);
      }
    }
    ctx_->vars.resize(vars_mark);
    ctx_->next_slot = slot_mark;
    return node;
  }

  std::string TemplateName(const Token& t, std::string_view context) {
    if (t.type != Tok::kString && t.type != Tok::kRawString) Unexpected(t, context);
    std::string name;
    if (!Unquote(t.value, name)) Fail("invalid syntax");
    return name;
  }

  // The pipeline is optional: {{template "x"}} leaves node->pipe unset by this code, while
  // {{template "x" .A}} stores the argument there.
  std::unique_ptr<Node> TemplateControl() {
    constexpr std::string_view kContext = "template clause";
    Token t = NextNonSpace();
    auto node = std::make_unique<TemplateNode>(t.pos);
    node->name = TemplateName(t, kContext);
    Token next = NextNonSpace();
    if (next.type != Tok::kRightDelim) {
      Backup(next);
      node->pipe = Pipeline(kContext, Tok::kRightDelim);
    }
    return node;
  }

  std::unique_ptr<Node> BlockControl() {
    return Nested([&] { return BlockControlBody(); });
  }

  // Does two things at once: it adds the body as a named tree through AddTree and returns a
  // TemplateNode that invokes that name in place.
  std::unique_ptr<Node> BlockControlBody() {
    constexpr std::string_view kContext = "block clause";
    const int opened = action_line_;
    Token t = NextNonSpace();
    auto node = std::make_unique<TemplateNode>(t.pos);
    node->name = TemplateName(t, kContext);
    // Parsed before ctx_ is switched, because the argument belongs to the outer template and uses
    // its variables.
    node->pipe = Pipeline(kContext, Tok::kRightDelim);
    // The body is a template of its own, with its own variables.
    TreeContext* outer = ctx_;
    TreeContext ctx;
    // The new context also starts with range_depth 0, so a {{break}} in the block can't reach a
    // {{range}} around it.
    ctx_ = &ctx;
    auto tree = NewTree(node->name);
    auto [list, end] = ItemList("block", opened);
    if (!IsEnd(*end)) Fail("unexpected " + Marker(*end) + " in " + std::string(kContext));
    tree->root = std::move(list);
    AddTree(std::move(tree), ctx);
    // The local context dies on return, and the outer template still has its own declarations and
    // slots to use.
    ctx_ = outer;
    return node;
  }

  // ---- pipelines ----

  std::unique_ptr<VariableNode> Declare(const Token& v, bool assign) {
    auto var = std::make_unique<VariableNode>(v.pos, std::vector<std::string>{std::string(v.value)});
    if (assign) {
      var->slot = -1;  // an undefined variable: an error when executed
      // Assignment reuses the slot of the innermost variable of that name, so no new slot is taken
      // and the change reaches the outer scope.
      for (auto it = ctx_->vars.rbegin(); it != ctx_->vars.rend(); ++it) {
        if (it->name == v.value) {
          var->slot = it->slot;
          break;
        }
      }
      return var;
    }
    var->slot = ctx_->next_slot++;
    if (ctx_->next_slot > ctx_->max_slots) ctx_->max_slots = ctx_->next_slot;
    // The name is in scope at once, before the value is parsed: in {{$x := $x}} the $x on the
    // right already resolves to the new slot.
    ctx_->vars.push_back({std::string(v.value), var->slot});
    return var;
  }

  // Reads optional declarations and then commands up to the given end token, which it consumes.
  // The context is used in messages and also decides whether two variables are allowed, as in
  // {{range $i, $v := .Items}}.
  std::unique_ptr<PipeNode> Pipeline(std::string_view context, Tok end) {
    auto pipe = std::make_unique<PipeNode>(PeekNonSpace().pos);
    while (true) {  // declarations
      Token v = PeekNonSpace();
      if (v.type != Tok::kVariable) break;
      v = NextNonSpace();
      // Looked at before PeekNonSpace drops the space. The space carries meaning: without it "$x
      // .Name", two operands, would be read as "$x.Name", a field of $x.
      Token after = Peek();
      Token next = PeekNonSpace();
      if (next.type == Tok::kAssign || next.type == Tok::kDeclare) {
        pipe->is_assign = next.type == Tok::kAssign;
        NextNonSpace();
        pipe->decl.push_back(Declare(v, pipe->is_assign));
        break;
      }
      if (next.type == Tok::kChar && next.value == ",") {
        NextNonSpace();
        pipe->decl.push_back(Declare(v, false));
        // In "$i, $v := .Items" the comma after $i leaves one declaration and the loop goes on to
        // $v. A comma after $v makes it two and ends in "too many declarations".
        if (context == "range" && pipe->decl.size() < 2) {
          Tok t = PeekNonSpace().type;
          if (t == Tok::kVariable || t == Tok::kRightDelim || t == Tok::kRightParen) continue;
          Fail("range can only initialize variables");
        }
        Fail("too many declarations in " + std::string(context));
      }
      // Not a declaration: put back the variable and the space after it,
      // which PeekNonSpace consumed.
      if (after.type == Tok::kSpace) Backup(after);
      Backup(v);
      break;
    }
    while (true) {
      Token t = NextNonSpace();
      if (t.type == end) {
        CheckPipeline(*pipe, context);
        return pipe;
      }
      switch (t.type) {
        case Tok::kBool: case Tok::kCharConst: case Tok::kDot: case Tok::kField:
        case Tok::kIdentifier: case Tok::kNumber: case Tok::kNil: case Tok::kRawString:
        case Tok::kString: case Tok::kVariable: case Tok::kLeftParen:
          // The token is only a sign that an operand starts here, so it goes back for Command to
          // read in full.
          Backup(t);
          pipe->cmds.push_back(Command());
          break;
        default:
          Unexpected(t, context);
      }
    }
  }

  void CheckPipeline(const PipeNode& pipe, std::string_view context) {
    if (pipe.cmds.empty()) Fail("missing value for " + std::string(context));
    // The first stage may be a plain value, later ones may not: {{1 | 2}} fails with "stage 2",
    // since the message counts from 1. Reading args[0] is sound because Command refuses to return
    // an empty command.
    for (size_t i = 1; i < pipe.cmds.size(); ++i) {
      switch (pipe.cmds[i]->args[0]->type) {
        case NodeType::kBool: case NodeType::kDot: case NodeType::kNil:
        case NodeType::kNumber: case NodeType::kString:
          Fail("non executable command in pipeline stage " + std::to_string(i + 1));
        default:
          break;
      }
    }
  }

  // Collects operands separated by spaces. It consumes a pipe that ends the command but puts back
  // a closing delimiter or parenthesis, because Pipeline has to see that one to finish.
  std::unique_ptr<CommandNode> Command() {
    auto cmd = std::make_unique<CommandNode>(PeekNonSpace().pos);
    while (true) {
      PeekNonSpace();
      // Operand returns null when no operand follows, as after the last space in "{{print 1 }}";
      // the token is then still there for the check below.
      if (std::unique_ptr<Node> operand = Operand()) cmd->args.push_back(std::move(operand));
      Token t = Next();
      if (t.type == Tok::kSpace) continue;
      if (t.type == Tok::kRightDelim || t.type == Tok::kRightParen) {
        Backup(t);
      } else if (t.type != Tok::kPipe) {
        Unexpected(t, "operand");
      }
      break;
    }
    if (cmd->args.empty()) Fail("empty command");
    return cmd;
  }

  std::unique_ptr<Node> Operand() {
    std::unique_ptr<Node> node = Term();
    if (!node) return nullptr;
    // Peek and not PeekNonSpace: a field belongs to the term only when it follows without a space.
    if (Peek().type != Tok::kField) return node;
    size_t pos = Peek().pos;
    std::vector<std::string> fields;
    while (Peek().type == Tok::kField) fields.emplace_back(Next().value.substr(1));
    switch (node->type) {
      case NodeType::kField: {
        auto& f = static_cast<FieldNode&>(*node);
        // Fields on a field or variable are merged into one node: ".A.B" comes from Term as A and
        // leaves here as A, B. The new node takes the position of the first added field.
        std::vector<std::string> idents = std::move(f.idents);
        for (auto& s : fields) idents.push_back(std::move(s));
        return std::make_unique<FieldNode>(pos, std::move(idents));
      }
      case NodeType::kVariable: {
        auto& v = static_cast<VariableNode&>(*node);
        std::vector<std::string> idents = std::move(v.idents);
        for (auto& s : fields) idents.push_back(std::move(s));
        auto out = std::make_unique<VariableNode>(pos, std::move(idents));
        // Has to be carried over by hand, as the merged node is a new one.
        out->slot = v.slot;
        return out;
      }
      case NodeType::kBool: case NodeType::kString: case NodeType::kNumber:
      case NodeType::kNil: case NodeType::kDot: {
        std::string quoted;
        AppendQuote(quoted, node->String());
        Fail("unexpected . after term " + quoted);
      }
      default: {
        auto chain = std::make_unique<ChainNode>(pos);
        chain->node = std::move(node);
        // One cache per field, sized while fields still holds its elements; after the move below
        // its size can't be relied on.
        chain->caches.resize(fields.size());
        chain->fields = std::move(fields);
        return chain;
      }
    }
  }

  // Reads one operand without trailing fields. A token that can't start one is put back and null
  // returned, which leaves the decision about it to Command.
  std::unique_ptr<Node> Term() {
    Token t = NextNonSpace();
    switch (t.type) {
      case Tok::kIdentifier: {
        std::optional<Builtin> b = FindBuiltin(t.value);
        if (!b) {
          std::string quoted;
          AppendQuote(quoted, t.value);
          Fail("function " + quoted + " not defined");
        }
        return std::make_unique<IdentifierNode>(t.pos, std::string(t.value), *b);
      }
      case Tok::kDot:
        return std::make_unique<DotNode>(t.pos);
      case Tok::kNil:
        return std::make_unique<NilNode>(t.pos);
      case Tok::kVariable: {
        // Searched from the innermost declaration outwards. Reading an unknown variable fails
        // here, unlike assigning to one, which Declare lets through with slot -1.
        for (auto it = ctx_->vars.rbegin(); it != ctx_->vars.rend(); ++it) {
          if (it->name == t.value) {
            auto v = std::make_unique<VariableNode>(t.pos, std::vector<std::string>{std::string(t.value)});
            v->slot = it->slot;
            return v;
          }
        }
        std::string quoted;
        AppendQuote(quoted, t.value);
        Fail("undefined variable " + quoted);
      }
      case Tok::kField:
        return std::make_unique<FieldNode>(t.pos, std::vector<std::string>{std::string(t.value.substr(1))});
      case Tok::kBool:
        return std::make_unique<BoolNode>(t.pos, t.value == "true");
      case Tok::kCharConst:
      case Tok::kNumber:
        return Number(t);
      case Tok::kLeftParen:
        return Nested([&] { return Pipeline("parenthesized pipeline", Tok::kRightParen); });
      case Tok::kString:
      case Tok::kRawString: {
        std::string text;
        if (!Unquote(t.value, text)) Fail("invalid syntax");
        return std::make_unique<StringNode>(t.pos, std::string(t.value), std::move(text));
      }
      default:
        Backup(t);
        return nullptr;
    }
  }

  std::unique_ptr<Node> Number(const Token& t) {
    auto n = std::make_unique<NumberNode>(t.pos);
    n->text = std::string(t.value);
    if (t.type == Tok::kCharConst) {
      // As Go: one character after the quote, then the closing quote.
      std::string_view body = t.value.substr(1);
      char32_t cp = 0;
      size_t used = 0;
      if (!UnquoteFirst(body, '\'', cp, used)) Fail("invalid syntax");
      // For 'a' the body is a' and one byte is used, which leaves the closing quote, and the value
      // is 97. For 'ab' the rest is b' and the constant is malformed.
      if (body.substr(used) != "'") Fail("malformed character constant: " + n->text);
      n->value = TypedInt(static_cast<int64_t>(cp), TypeTag::kInt);
      return n;
    }
    std::string_view text = t.value;
    if (text.ends_with('i')) Fail("complex number " + n->text + " is not supported");
    std::optional<int64_t> as_int = ParseInt(text);
    // The letter e is a digit in hex, so 0x1e must count as the integer 30 and not as an exponent.
    // With a p, as in 0x1p4, the literal is a float, here 16.
    bool hex_int = text.size() > 2 && text[0] == '0' && (text[1] | 0x20) == 'x' &&
                   text.find_first_of("pP") == std::string_view::npos;
    bool looks_float = !hex_int && text.find_first_of(".eEpP") != std::string_view::npos;
    // A literal written like a float stays one even when its value is whole: 1e3 becomes the float
    // 1000.
    if (as_int && !looks_float) {
      n->value = TypedInt(*as_int, TypeTag::kInt);
      return n;
    }
    std::optional<double> as_float = ParseFloat(text);
    if (!looks_float) {
      if (std::optional<uint64_t> as_uint = ParseUint(text)) {
        // Fits uint64 but not int: an error only when executed, as in Go.
        n->overflows_int = true;
        n->value = Value::Float(static_cast<double>(*as_uint));
        return n;
      }
      std::string quoted;
      AppendQuote(quoted, text);
      // Too large for uint64 but readable as a float, such as 99999999999999999999, so the message
      // speaks of overflow instead of syntax.
      if (as_float) Fail("integer overflow: " + quoted);
      Fail("illegal number syntax: " + quoted);
    }
    if (!as_float) {
      std::string quoted;
      AppendQuote(quoted, text);
      Fail("illegal number syntax: " + quoted);
    }
    n->value = Value::Float(*as_float);
    return n;
  }

  // Go's rule for '_' in number literals: only between digits, or right
  // after a base prefix.
  static bool UnderscoresOk(std::string_view s) {
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) s.remove_prefix(1);
    bool hex = false;
    char saw = '^';  // ^ start, 0 digit or prefix, _ underscore, ! other
    size_t i = 0;
    if (s.size() >= 2 && s[0] == '0') {
      char p = static_cast<char>(s[1] | 0x20);
      if (p == 'x' || p == 'o' || p == 'b') {
        hex = p == 'x';
        i = 2;
        saw = '0';
      }
    }
    // 1_000 passes. 1__0 fails at the second underscore, 1_.5 at the point and 1_ at the final
    // check. Outside hex, e is not a digit, so 1_e3 fails as well.
    for (; i < s.size(); ++i) {
      char c = s[i];
      bool digit = (c >= '0' && c <= '9') || (hex && (c | 0x20) >= 'a' && (c | 0x20) <= 'f');
      if (digit) {
        saw = '0';
      } else if (c == '_') {
        if (saw != '0') return false;
        saw = '_';
      } else {
        if (saw == '_') return false;
        saw = '!';
      }
    }
    return saw != '_';
  }

  // strconv.ParseInt(text, 0, 64): sign, base prefix, underscores between digits.
  static std::optional<int64_t> ParseInt(std::string_view s) {
    bool neg = false;
    std::optional<uint64_t> v = ParseMagnitude(s, neg);
    if (!v) return std::nullopt;
    constexpr uint64_t kLimit = uint64_t{1} << 63;  // |INT64_MIN|
    if (neg) {
      if (*v > kLimit) return std::nullopt;
      // The lowest int64 is handled apart because its magnitude, 2 to the 63rd, has no positive
      // int64 to negate.
      return *v == kLimit ? INT64_MIN : -static_cast<int64_t>(*v);
    }
    if (*v > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<int64_t>(*v);
  }

  // strconv.ParseUint(text, 0, 64): as ParseInt, without a sign.
  static std::optional<uint64_t> ParseUint(std::string_view s) {
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) return std::nullopt;
    bool neg = false;
    return ParseMagnitude(s, neg);
  }

  // The value of an optionally signed integer literal without its sign, if
  // it fits uint64.
  static std::optional<uint64_t> ParseMagnitude(std::string_view s, bool& neg) {
    neg = false;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
      neg = s[0] == '-';
      s.remove_prefix(1);
    }
    int base = 10;
    bool prefixed = false;
    if (s.size() >= 2 && s[0] == '0') {
      // Setting bit 0x20 folds the letter to lower case, so 0X and 0x are treated alike.
      char p = static_cast<char>(s[1] | 0x20);
      if (p == 'x') base = 16;
      else if (p == 'o') base = 8;
      else if (p == 'b') base = 2;
      if (base != 10) {
        s.remove_prefix(2);
        prefixed = true;
      } else {
        base = 8;  // a leading 0 means octal
        s.remove_prefix(1);
        prefixed = true;
      }
    }
    if (s.empty() && !prefixed) return std::nullopt;
    if (s.empty()) return base == 8 ? std::optional<uint64_t>(0) : std::nullopt;
    // Underscores only between digits or right after a prefix.
    uint64_t v = 0;
    // Tracks what came before: s for the start, p for a prefix, d for a digit. It makes 0x_ff
    // valid, with value 255, and rejects _1.
    char prev = prefixed ? 'p' : 's';
    for (char c : s) {
      if (c == '_') {
        if (prev != 'd' && prev != 'p') return std::nullopt;
        prev = '_';
        continue;
      }
      // 99 is above every base used here, so a character that is no digit fails the same test as a
      // digit too large for its base, such as the 8 in 018.
      int d = c >= '0' && c <= '9' ? c - '0' : (c | 0x20) >= 'a' && (c | 0x20) <= 'f' ? (c | 0x20) - 'a' + 10 : 99;
      if (d >= base) return std::nullopt;
      const auto ud = static_cast<uint64_t>(d);
      const auto ub = static_cast<uint64_t>(base);
      // Tested before multiplying, since unsigned arithmetic would wrap unnoticed. In base 10 with
      // v at 1844674407370955161, a next digit 5 gives exactly UINT64_MAX and passes, while 6 is
      // refused.
      if (v > (UINT64_MAX - ud) / ub) return std::nullopt;
      v = v * ub + ud;
      prev = 'd';
    }
    if (prev == '_' || prev == 'p') return std::nullopt;
    return v;
  }

  static std::optional<double> ParseFloat(std::string_view s) {
    if (!UnderscoresOk(s)) return std::nullopt;
    std::string clean;
    for (char c : s) {
      // strtod doesn't know underscores, so they are removed once their placement has been
      // checked.
      if (c != '_') clean += c;
    }
    if (clean.empty()) return std::nullopt;
    const char* begin = clean.c_str();
    char* end = nullptr;
    double v = std::strtod(begin, &end);
    // The whole text has to be consumed, so trailing characters make it no number. A value too
    // large for a double, such as 1e999, comes back infinite and is refused too.
    if (end != begin + clean.size() || std::isinf(v)) return std::nullopt;  // Go: out of range
    // strtod accepts "inf", "nan" and hex without exponent; the lexer already
    // limits the characters, so only a hex mantissa without 'p' is left.
    std::string lower = clean;
    // Digits, signs and the point already have bit 0x20 set, so only capital letters change.
    for (char& c : lower) c = static_cast<char>(c | 0x20);
    if (lower.find("0x") != std::string::npos && lower.find('p') == std::string::npos) return std::nullopt;
    return v;
  }

  std::string name_;
  std::shared_ptr<const std::string> text_;
  Lexer lex_;
  // Tokens put back and not yet read again, with the next one at the front.
  std::deque<Token> ahead_;
  std::string message_;
  int last_line_ = 1;
  // The line where the current action began, or 0 outside actions.
  int action_line_ = 0;
  int depth_ = 0;
  StackGauge gauge_ = StackGauge::ForCaller();
  // Points to a context on the stack of ParseTop, ParseDefinition or BlockControlBody; each must
  // set it before parsing pipelines or bodies.
  TreeContext* ctx_ = nullptr;
  std::vector<std::unique_ptr<Tree>> trees_;
  // Maps a template name to its position in trees_, so trees_ must not be reordered or have
  // elements removed during the parse.
  std::map<std::string, size_t, std::less<>> index_;
};

}  // namespace

// Matching is exact, including case. Term turns an empty result into a "not defined" failure, so
// unknown functions are found while parsing.
std::optional<Builtin> FindBuiltin(std::string_view name) {
  for (const BuiltinName& b : kBuiltins) {
    if (b.name == name) return b.builtin;
  }
  return std::nullopt;
}

// The text is shared with the returned trees through Tree::source, so it outlives the Parser
// created here. It must not be null.
errors::Result<std::vector<std::unique_ptr<Tree>>> ParseFile(
    const std::string& name, std::shared_ptr<const std::string> text) {
  return Parser(name, std::move(text)).Run();
}

}  // namespace tmpl::detail
