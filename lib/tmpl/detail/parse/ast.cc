/*
 * Copies parse-tree nodes and turns them back into template text, recursing through child nodes
 * for both. Clone returns the base type, and nodes that parents hold by concrete type also have a
 * typed variant, such as CloneList or ClonePipe, which Clone forwards to. Copies share no nodes
 * with the original, and their field caches start cold. Tree::Clone ties a copied body to its
 * name, source and frame size, and Tree::Location turns a node's byte offset into a position for
 * error messages. IsEmptyTree decides whether a body has any real content.
 */
#include "tmpl/detail/parse/ast.h"

#include <algorithm>

#include "tmpl/detail/quote.h"

namespace tmpl::detail {
namespace {

template <class T>
std::unique_ptr<T> CloneOf(const std::unique_ptr<T>& p) {
  if (!p) return nullptr;
  return std::unique_ptr<T>(static_cast<T*>(p->Clone().release()));
}

// PipeNode::String writes no parentheses, so they are added here wherever a pipeline stands as an
// operand. Without them `index (f .A) 1` would print as `index f .A 1`, a different command.
void AppendArg(std::string& out, const Node& n) {
  if (n.type == NodeType::kPipe) {
    out += '(';
    out += n.String();
    out += ')';
  } else {
    out += n.String();
  }
}

}  // namespace

std::unique_ptr<Node> ListNode::Clone() const { return CloneList(); }
// Child order is kept, and the children must not be null.
std::unique_ptr<ListNode> ListNode::CloneList() const {
  auto n = std::make_unique<ListNode>(pos);
  n->nodes.reserve(nodes.size());
  for (const auto& c : nodes) n->nodes.push_back(c->Clone());
  return n;
}
std::string ListNode::String() const {
  std::string out;
  for (const auto& c : nodes) out += c->String();
  return out;
}

std::unique_ptr<Node> TextNode::Clone() const { return std::make_unique<TextNode>(pos, text); }
std::string TextNode::String() const { return text; }

std::unique_ptr<Node> CommentNode::Clone() const { return std::make_unique<CommentNode>(pos, text); }
std::string CommentNode::String() const {
  std::string out = "{{";
  out += text;
  out += "}}";
  return out;
}

std::unique_ptr<Node> VariableNode::Clone() const { return CloneVariable(); }
std::unique_ptr<VariableNode> VariableNode::CloneVariable() const {
  auto n = std::make_unique<VariableNode>(pos, idents);
  // The constructor leaves the slot at 0, which is `$`, so it has to be carried over or the copy
  // would read the wrong variable. The constructor does size the caches from `idents`.
  n->slot = slot;
  return n;
}
std::string VariableNode::String() const {
  std::string out;
  // idents[0] brings its own '$', so dots go only between the parts: "$x" and "A" give `$x.A`.
  // FieldNode below puts a dot before each part instead.
  for (size_t i = 0; i < idents.size(); ++i) {
    if (i > 0) out += '.';
    out += idents[i];
  }
  return out;
}

std::unique_ptr<Node> CommandNode::Clone() const { return CloneCommand(); }
std::unique_ptr<CommandNode> CommandNode::CloneCommand() const {
  auto n = std::make_unique<CommandNode>(pos);
  for (const auto& a : args) n->args.push_back(a->Clone());
  // An escaper command has no args, so these two fields are all that defines it.
  n->escaper = escaper;
  n->escaper_name = escaper_name;
  return n;
}
std::string CommandNode::String() const {
  // Lets an escaped pipeline print as `.Title | _html_template_htmlescaper` rather than ending in
  // an empty command.
  if (escaper != nullptr && args.empty()) return escaper_name;
  std::string out;
  for (size_t i = 0; i < args.size(); ++i) {
    if (i > 0) out += ' ';
    AppendArg(out, *args[i]);
  }
  return out;
}

std::unique_ptr<Node> PipeNode::Clone() const { return ClonePipe(); }
std::unique_ptr<PipeNode> PipeNode::ClonePipe() const {
  auto n = std::make_unique<PipeNode>(pos);
  n->is_assign = is_assign;
  for (const auto& d : decl) n->decl.push_back(d->CloneVariable());
  for (const auto& c : cmds) n->cmds.push_back(c->CloneCommand());
  return n;
}
std::string PipeNode::String() const {
  std::string out;
  if (!decl.empty()) {
    // With two variables the result reads `$i, $v := .Items`.
    for (size_t i = 0; i < decl.size(); ++i) {
      if (i > 0) out += ", ";
      out += decl[i]->String();
    }
    out += " := ";
  }
  for (size_t i = 0; i < cmds.size(); ++i) {
    if (i > 0) out += " | ";
    out += cmds[i]->String();
  }
  return out;
}

// The pipe is dereferenced unchecked, so an action must have one before it is copied or printed.
std::unique_ptr<Node> ActionNode::Clone() const {
  return std::make_unique<ActionNode>(pos, pipe->ClonePipe());
}
std::string ActionNode::String() const {
  std::string out = "{{";
  out += pipe->String();
  out += "}}";
  return out;
}

// One class serves if, range and with, so the type is passed on. `pipe` and `list` must be set;
// only `else_list` may be null.
std::unique_ptr<Node> BranchNode::Clone() const {
  auto n = std::make_unique<BranchNode>(type, pos);
  n->pipe = pipe->ClonePipe();
  n->list = list->CloneList();
  if (else_list) n->else_list = else_list->CloneList();
  return n;
}
std::string BranchNode::String() const {
  std::string_view word = type == NodeType::kIf ? "if" : type == NodeType::kRange ? "range" : "with";
  std::string out = "{{";
  out += word;
  out += ' ';
  out += pipe->String();
  out += "}}";
  out += list->String();
  // An else-if chain prints in its nested form, `{{else}}{{if .B}}...{{end}}{{end}}`, with an end
  // for each level.
  if (else_list) {
    out += "{{else}}";
    out += else_list->String();
  }
  out += "{{end}}";
  return out;
}

std::unique_ptr<Node> TemplateNode::Clone() const {
  auto n = std::make_unique<TemplateNode>(pos);
  n->name = name;
  if (pipe) n->pipe = pipe->ClonePipe();
  return n;  // a copy is resolved afresh
}
std::string TemplateNode::String() const {
  std::string out = "{{template ";
  // The name is stored unquoted, so the quotes are put back here.
  AppendQuote(out, name);
  if (pipe) {
    out += ' ';
    out += pipe->String();
  }
  out += "}}";
  return out;
}

std::unique_ptr<Node> BreakNode::Clone() const { return std::make_unique<BreakNode>(pos); }
std::string BreakNode::String() const { return "{{break}}"; }
std::unique_ptr<Node> ContinueNode::Clone() const { return std::make_unique<ContinueNode>(pos); }
std::string ContinueNode::String() const { return "{{continue}}"; }

std::unique_ptr<Node> FieldNode::Clone() const { return std::make_unique<FieldNode>(pos, idents); }
std::string FieldNode::String() const {
  std::string out;
  for (const auto& id : idents) {
    out += '.';
    out += id;
  }
  return out;
}

std::unique_ptr<Node> ChainNode::Clone() const {
  auto n = std::make_unique<ChainNode>(pos);
  n->node = node->Clone();
  n->fields = fields;
  // The constructor does not know the fields, so the caches are sized here, one for each field.
  // FieldNode and VariableNode do this in their constructors.
  n->caches.resize(fields.size());
  return n;
}
std::string ChainNode::String() const {
  std::string out;
  // A pipeline operand gets its parentheses: `(.A | f).B`.
  AppendArg(out, *node);
  for (const auto& f : fields) {
    out += '.';
    out += f;
  }
  return out;
}

std::unique_ptr<Node> IdentifierNode::Clone() const {
  return std::make_unique<IdentifierNode>(pos, name, builtin);
}
std::string IdentifierNode::String() const { return name; }

std::unique_ptr<Node> DotNode::Clone() const { return std::make_unique<DotNode>(pos); }
std::string DotNode::String() const { return "."; }
std::unique_ptr<Node> NilNode::Clone() const { return std::make_unique<NilNode>(pos); }
std::string NilNode::String() const { return "nil"; }
std::unique_ptr<Node> BoolNode::Clone() const { return std::make_unique<BoolNode>(pos, value); }
std::string BoolNode::String() const { return value ? "true" : "false"; }

std::unique_ptr<Node> NumberNode::Clone() const {
  auto n = std::make_unique<NumberNode>(pos);
  n->text = text;
  n->value = value;
  // Must travel with the value, since evaluation relies on it to reject integers beyond int64.
  n->overflows_int = overflows_int;
  return n;
}
std::string NumberNode::String() const { return text; }

std::unique_ptr<Node> StringNode::Clone() const {
  return std::make_unique<StringNode>(pos, quoted, text);
}
// Returns the literal as written, so a back-quoted string keeps its back quotes and escapes are
// not redone from the decoded text.
std::string StringNode::String() const { return quoted; }

std::unique_ptr<Tree> Tree::Clone(std::string new_name) const {
  auto t = std::make_unique<Tree>();
  t->name = std::move(new_name);
  t->parse_name = parse_name;
  // The source text is shared, not copied; the copied nodes keep their offsets, which stay valid
  // in it. `escaped` is left false, so the copy may still be rewritten.
  t->source = source;
  t->root = root ? root->CloneList() : nullptr;
  // The copied variables keep their slots, so the copy needs a frame of the same size.
  t->frame_size = frame_size;
  return t;
}

// Lines count from 1 and columns from 0, in bytes. For the source "ab\n{{x" and pos 5, the newline
// is at 2, so the column is 5 - 2 - 1 = 2 and the result ends in ":2:2". An offset past the end is
// clamped, and without a source the result is always 1:0.
std::string Tree::Location(size_t pos) const {
  std::string_view text = source ? std::string_view(*source) : std::string_view();
  pos = std::min(pos, text.size());
  std::string_view before = text.substr(0, pos);
  size_t nl = before.rfind('\n');
  size_t col = nl == std::string_view::npos ? pos : pos - nl - 1;
  size_t line = 1 + static_cast<size_t>(std::count(before.begin(), before.end(), '\n'));
  return parse_name + ":" + std::to_string(line) + ":" + std::to_string(col);
}

// A list with no nodes is empty.
bool IsEmptyTree(const ListNode& root) {
  for (const auto& n : root.nodes) {
    switch (n->type) {
      case NodeType::kComment:
        break;
      case NodeType::kText: {
        const std::string& t = static_cast<const TextNode&>(*n).text;
        if (t.find_first_not_of(" \t\r\n") != std::string::npos) return false;
        break;
      }
      case NodeType::kList:
        if (!IsEmptyTree(static_cast<const ListNode&>(*n))) return false;
        break;
      // An action, branch or template call makes the body non-empty, even an {{if}} whose own body
      // is blank.
      default:
        return false;
    }
  }
  return true;
}

}  // namespace tmpl::detail
