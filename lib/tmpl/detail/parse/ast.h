// The parse tree of a template. Mutable and deep-copyable: the HTML escaper
// rewrites text nodes, appends escaper commands to pipelines, renames
// {{template}} targets and adds specialised copies of trees to the set.
// Every node keeps its byte offset in the source; the tree keeps the source
// and the name it was parsed under, so errors can say NAME:LINE:COL.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "date/date.h"
#include "tmpl/tmpl.h"

namespace tmpl::detail {

// A native escaper: appends the escaped text of `arg` to `out`.
using EscaperFn = void (*)(std::string& out, const Value& arg);

enum class NodeType : uint8_t {
  kList,
  kText,
  kComment,
  kAction,
  kPipe,
  kCommand,
  kIf,
  kRange,
  kWith,
  kTemplate,
  kBreak,
  kContinue,
  // Arguments of commands:
  kField,       // .A.B
  kVariable,    // $x.A.B
  kChain,       // (pipe).A.B
  kIdentifier,  // a function name
  kDot,
  kNil,
  kBool,
  kNumber,
  kString,
};

struct Node {
  Node(NodeType t, size_t p) : type(t), pos(p) {}
  virtual ~Node() = default;
  virtual std::unique_ptr<Node> Clone() const = 0;
  // The node as template text, e.g. "{{.Title | html}}" (for errors).
  virtual std::string String() const = 0;

  const NodeType type;
  size_t pos;  // byte offset in the source text
};

// Per-node cache of a record field's index, so a render looks fields up by
// index rather than by name. Shared by concurrent renders, hence atomic.
class FieldCache final {
 public:
  FieldCache() = default;
  FieldCache(const FieldCache&) {}  // a copy starts cold
  FieldCache& operator=(const FieldCache&) { return *this; }
  // The cached index for type `type_id`, or -1.
  int Get(uint32_t type_id) const {
    uint64_t v = packed_.load(std::memory_order_relaxed);
    return (v >> 32) == type_id ? static_cast<int>(v & 0xffffffffu) : -1;
  }
  void Put(uint32_t type_id, int index) const {
    packed_.store((uint64_t{type_id} << 32) | static_cast<uint32_t>(index),
                  std::memory_order_relaxed);
  }

 private:
  mutable std::atomic<uint64_t> packed_{0};
};

struct ListNode final : Node {
  explicit ListNode(size_t p) : Node(NodeType::kList, p) {}
  std::unique_ptr<Node> Clone() const override;
  std::unique_ptr<ListNode> CloneList() const;
  std::string String() const override;

  std::vector<std::unique_ptr<Node>> nodes;
};

struct TextNode final : Node {
  TextNode(size_t p, std::string t) : Node(NodeType::kText, p), text(std::move(t)) {}
  std::unique_ptr<Node> Clone() const override;
  std::string String() const override;

  std::string text;
};

struct CommentNode final : Node {
  CommentNode(size_t p, std::string t) : Node(NodeType::kComment, p), text(std::move(t)) {}
  std::unique_ptr<Node> Clone() const override;
  std::string String() const override;

  std::string text;  // "/* ... */"
};

// $x.A.B: idents[0] is the variable's name with its '$'.
struct VariableNode final : Node {
  VariableNode(size_t p, std::vector<std::string> i)
      : Node(NodeType::kVariable, p), idents(std::move(i)), caches(idents.size()) {}
  std::unique_ptr<Node> Clone() const override;
  std::unique_ptr<VariableNode> CloneVariable() const;
  std::string String() const override;

  std::vector<std::string> idents;
  int slot = 0;  // index of the variable in its template's frame ($ is 0)
  std::vector<FieldCache> caches;  // for idents[1..]
};

// How a built-in call of a common shape is evaluated once its tree is
// settled (exec/settled.cc), beside the general call that stays its
// fallback: the written arguments are evaluated in order, then the op
// applies when their kinds allow it.
enum class SettledOp : uint8_t {
  kNone,
  kAnd,    // and A B...
  kOr,     // or A B...
  kNot,    // not A
  kLen,    // len A
  kEq,     // eq A B...
  kEqTexts,  // eq A "text"...: written texts after the first argument
  kNe,     // ne A B
  kLt,     // lt A B, and the other orderings
  kLe,
  kGt,
  kGe,
  kSlice,  // slice A i [j]
  kPrefix, // printf "%.Ns" A (or "%s"): a prefix of A's text
  kFormat, // printf "..." A...: text, %%, %s, %d and %0Nd only
  // Operands alone, read in the caller's frame when they are the common
  // case (a record's field whose index the node has cached, a variable):
  kField,       // .Name
  kVariable,    // $x
  kDot,         // .
  kTimeMethod,  // .Name.Method, or with one text after it: a record's time
};

// A command: a function call, or an operand with arguments (.Method args).
// Or a native escaper appended by the HTML escaper: then `escaper` is set,
// `args` is empty, and it takes the previous command's value.
struct CommandNode final : Node {
  explicit CommandNode(size_t p) : Node(NodeType::kCommand, p) {}
  std::unique_ptr<Node> Clone() const override;
  std::unique_ptr<CommandNode> CloneCommand() const;
  std::string String() const override;

  std::vector<std::unique_ptr<Node>> args;
  EscaperFn escaper = nullptr;
  std::string escaper_name;  // shown by String(), e.g. "_html_template_htmlescaper"
  SettledOp settled = SettledOp::kNone;  // set once, before the tree's first rendering
  // A settled `.Name.Format "layout"`: the layout, parsed with the settling.
  std::unique_ptr<const date::Layout> layout;
};

// A pipeline, possibly declaring ($x := ...) or assigning ($x = ...) variables.
struct PipeNode final : Node {
  explicit PipeNode(size_t p) : Node(NodeType::kPipe, p) {}
  std::unique_ptr<Node> Clone() const override;
  std::unique_ptr<PipeNode> ClonePipe() const;
  std::string String() const override;

  bool is_assign = false;  // '=' rather than ':='
  std::vector<std::unique_ptr<VariableNode>> decl;
  std::vector<std::unique_ptr<CommandNode>> cmds;
  // Set with the commands' settling: one settled call whose value is never
  // nil, and no variables, so that as an argument it needs no pipeline.
  bool settled_call = false;
};

// {{pipeline}}: prints the pipeline's value unless it declares variables.
struct ActionNode final : Node {
  ActionNode(size_t p, std::unique_ptr<PipeNode> pp)
      : Node(NodeType::kAction, p), pipe(std::move(pp)) {}
  std::unique_ptr<Node> Clone() const override;
  std::string String() const override;

  std::unique_ptr<PipeNode> pipe;
};

// {{if}}, {{range}} and {{with}}. An {{else if}} / {{else with}} chain is an
// else_list holding one nested IfNode / WithNode.
struct BranchNode final : Node {
  BranchNode(NodeType t, size_t p) : Node(t, p) {}
  std::unique_ptr<Node> Clone() const override;
  std::string String() const override;

  std::unique_ptr<PipeNode> pipe;
  std::unique_ptr<ListNode> list;
  std::unique_ptr<ListNode> else_list;  // may be null
};

struct Tree;

// {{template "name" pipeline}}.
struct TemplateNode final : Node {
  explicit TemplateNode(size_t p) : Node(NodeType::kTemplate, p) {}
  std::unique_ptr<Node> Clone() const override;
  std::string String() const override;

  std::string name;
  std::unique_ptr<PipeNode> pipe;  // may be null: dot is nil
  // Filled in when the calling template is first rendered (after escaping);
  // null with `resolved` set means the name was not in the set.
  const Tree* target = nullptr;
  bool resolved = false;
};

struct BreakNode final : Node {
  explicit BreakNode(size_t p) : Node(NodeType::kBreak, p) {}
  std::unique_ptr<Node> Clone() const override;
  std::string String() const override;
};

struct ContinueNode final : Node {
  explicit ContinueNode(size_t p) : Node(NodeType::kContinue, p) {}
  std::unique_ptr<Node> Clone() const override;
  std::string String() const override;
};

// .A.B
struct FieldNode final : Node {
  FieldNode(size_t p, std::vector<std::string> i)
      : Node(NodeType::kField, p), idents(std::move(i)), caches(idents.size()) {}
  std::unique_ptr<Node> Clone() const override;
  std::string String() const override;

  std::vector<std::string> idents;
  std::vector<FieldCache> caches;
};

// (pipeline).A.B, or .A applied to another operand.
struct ChainNode final : Node {
  explicit ChainNode(size_t p) : Node(NodeType::kChain, p) {}
  std::unique_ptr<Node> Clone() const override;
  std::string String() const override;

  std::unique_ptr<Node> node;
  std::vector<std::string> fields;
  std::vector<FieldCache> caches;
};

// The built-in functions an identifier can name.
enum class Builtin : uint8_t {
  kAnd, kOr, kNot, kLen, kIndex, kSlice, kPrint, kPrintf, kPrintln,
  kEq, kNe, kLt, kLe, kGt, kGe, kHtml, kJs, kUrlquery, kCall,
};

struct IdentifierNode final : Node {
  IdentifierNode(size_t p, std::string n, Builtin b)
      : Node(NodeType::kIdentifier, p), name(std::move(n)), builtin(b) {}
  std::unique_ptr<Node> Clone() const override;
  std::string String() const override;

  std::string name;
  Builtin builtin;
};

struct DotNode final : Node {
  explicit DotNode(size_t p) : Node(NodeType::kDot, p) {}
  std::unique_ptr<Node> Clone() const override;
  std::string String() const override;
};

struct NilNode final : Node {
  explicit NilNode(size_t p) : Node(NodeType::kNil, p) {}
  std::unique_ptr<Node> Clone() const override;
  std::string String() const override;
};

struct BoolNode final : Node {
  BoolNode(size_t p, bool v) : Node(NodeType::kBool, p), value(v) {}
  std::unique_ptr<Node> Clone() const override;
  std::string String() const override;

  bool value;
};

// A numeric literal as written, with the value it denotes as an argument.
struct NumberNode final : Node {
  explicit NumberNode(size_t p) : Node(NodeType::kNumber, p) {}
  std::unique_ptr<Node> Clone() const override;
  std::string String() const override;

  std::string text;
  Value value;  // int (TypeTag kInt), rune (kInt32) or float64
  bool overflows_int = false;  // an integer beyond int64: fails when evaluated
};

struct StringNode final : Node {
  StringNode(size_t p, std::string q, std::string t)
      : Node(NodeType::kString, p), quoted(std::move(q)), text(std::move(t)) {}
  std::unique_ptr<Node> Clone() const override;
  std::string String() const override;

  std::string quoted;  // as written, with quotes
  std::string text;    // the value
};

// One named template: its body and where it came from.
struct Tree final {
  std::string name;        // the template's name in the set
  std::string parse_name;  // the file (top-level template) it was parsed in
  std::shared_ptr<const std::string> source;  // text of that file
  std::unique_ptr<ListNode> root;
  int frame_size = 1;  // variable slots the body uses ($ included)
  // Set by the HTML escaper once the tree is rewritten; an escaped tree may
  // be rendered concurrently and must not be changed again.
  bool escaped = false;
  // Whether its commands have been settled (exec/settled.cc), which is done
  // once, before its first rendering.
  bool settled = false;

  // A deep copy under another name (same parse name and source).
  std::unique_ptr<Tree> Clone(std::string new_name) const;
  // "PARSE_NAME:LINE:COL" of byte offset `pos`, as Go's errors show it.
  std::string Location(size_t pos) const;
};

// Whether a body holds nothing but white space text and comments (such a
// definition does not replace an earlier one of the same name).
bool IsEmptyTree(const ListNode& root);

}  // namespace tmpl::detail
