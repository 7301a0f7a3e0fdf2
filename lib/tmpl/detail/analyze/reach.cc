/*
 * Decides, without rendering, whether a template may read a given field of a given record type. An
 * expression stands for the set of shapes it may take, and a worklist carries calls, each a tree
 * with the shapes of its dot, from the entry to the templates it invokes. Field lookups and shown
 * values set a shared flag that ends the search. Both sides of a branch are followed and unknown
 * shapes count as a possible read, so the answer leans towards yes. Variable sets belong to one
 * call and are rebuilt for the next.
 */
#include "tmpl/detail/analyze/reach.h"

#include <algorithm>
#include <set>

namespace tmpl::detail {
namespace {

using Kind = ShapeNode::Kind;

// The shapes one expression may take: a small sorted set.
using Shapes = std::vector<const ShapeNode*>;

// Sets borrow their nodes, which belong to the caller's data shape or to the two static shapes, so
// that data must outlive the search.
Shapes Only(const ShapeNode* shape) { return Shapes{shape}; }
Shapes Plain() { return Only(ShapeNode::Plain().get()); }
Shapes Anything() { return Only(ShapeNode::Anything().get()); }

// Merges by pointer, keeping the set sorted and without duplicates. Both matter: sets are compared
// as part of a call's key in `done_`, and a growing size is how Assign notices a change.
void AddTo(Shapes& into, const Shapes& more) {
  for (const ShapeNode* s : more) {
    auto it = std::lower_bound(into.begin(), into.end(), s);
    if (it == into.end() || *it != s) into.insert(it, s);
  }
}

// Gives null for an absent key, which the callers turn into a plain value.
const ShapeNode* EntryOf(const ShapeNode& map, std::string_view key) {
  for (const auto& [name, shape] : map.entries) {
    if (name == key) return shape.get();
  }
  return nullptr;
}

// One search for one field: `found_` goes from false to true and is not reset, so an instance
// serves a single Run.
class Reach final {
 public:
  Reach(const TemplateSet& trees, const RecordType& type, std::string_view field)
      : trees_(trees), type_(type), field_(field) {}

  bool Run(const Tree& entry, const ShapeNode& data) {
    pending_.push_back({&entry, Only(&data)});
    while (!pending_.empty() && !found_) {
      Call call = std::move(pending_.back());
      pending_.pop_back();
      // Skips a tree already walked with the same dot shapes. This ends recursion: a template that
      // calls itself with an unchanged dot is queued again, then dropped here.
      if (!done_.insert(call).second) continue;
      // Variables take every value assigned anywhere in the body; a second
      // walk sees what later assignments (in loops, say) gave them.
      vars_.assign(static_cast<size_t>(std::max(call.first->frame_size, 1)), Shapes{});
      // Slot 0 is `$`, the data the template was called with. The minimum size of 1 above makes
      // sure this slot exists.
      vars_[0] = call.second;
      // The sets only grow and draw on a limited stock of shapes, so this settles. In a loop body
      // that runs `$y = $x` and then `$x = .Item`, `$y` receives the shapes of `.Item` on the
      // second walk.
      do {
        changed_ = false;
        Walk(*call.first->root, call.second);
      } while (changed_ && !found_);
    }
    return found_;
  }

 private:
  using Call = std::pair<const Tree*, Shapes>;

  void Walk(const ListNode& list, const Shapes& dot) {
    for (const auto& node : list.nodes) {
      if (found_) return;
      WalkNode(*node, dot);
    }
  }

  void WalkNode(const Node& node, const Shapes& dot) {
    switch (node.type) {
      case NodeType::kList:
        Walk(static_cast<const ListNode&>(node), dot);
        return;
      case NodeType::kAction: {
        const auto& action = static_cast<const ActionNode&>(node);
        const Shapes value = Pipe(*action.pipe, dot);
        // An action that sets variables prints nothing; its value counts as read only where a
        // variable is later shown or looked into.
        if (action.pipe->decl.empty()) Show(value);
        return;
      }
      case NodeType::kIf:
      case NodeType::kWith:
      case NodeType::kRange: {
        const auto& branch = static_cast<const BranchNode&>(node);
        const bool ranges = node.type == NodeType::kRange;
        const Shapes value = Pipe(*branch.pipe, dot, /*declares=*/!ranges);
        Shapes inner = dot;
        if (ranges) {
          // The body of a range sees one element as its dot, so the dot becomes the union of all
          // possible elements.
          inner = Elements(value);
          const auto& decl = branch.pipe->decl;
          if (decl.size() == 1) Assign(*decl[0], inner);
          if (decl.size() >= 2) {
            Assign(*decl[0], Plain());  // index or key
            Assign(*decl[1], inner);
          }
        } else if (node.type == NodeType::kWith) {
          inner = value;
        }
        if (branch.list) Walk(*branch.list, inner);
        // The else part keeps the outer dot, even for range and with, whose main part sees a
        // different one.
        if (branch.else_list) Walk(*branch.else_list, dot);
        return;
      }
      case NodeType::kTemplate: {
        const auto& call = static_cast<const TemplateNode&>(node);
        const Shapes value = call.pipe ? Pipe(*call.pipe, dot) : Plain();
        // The target is queued rather than walked here because `vars_` still holds the current
        // body's variables. A name with no tree adds nothing.
        if (const Tree* target = trees_.Find(call.name)) pending_.push_back({target, value});
        return;
      }
      default:  // text, comments, break, continue
        return;
    }
  }

  // The pipeline's value; its declared variables take it unless `declares`
  // is false ({{range}} gives them the elements instead).
  Shapes Pipe(const PipeNode& pipe, const Shapes& dot, bool declares = true) {
    Shapes value;
    bool piped = false;
    for (const auto& cmd : pipe.cmds) {
      // The previous stage's value is passed by pointer and overwritten only after Command has
      // returned, so the command still reads the old set.
      value = Command(*cmd, dot, piped ? &value : nullptr);
      piped = true;
    }
    if (declares) {
      for (const auto& var : pipe.decl) Assign(*var, value);
    }
    return value;
  }

  Shapes Command(const CommandNode& cmd, const Shapes& dot, const Shapes* piped) {
    // An escaper turns its input into output text, so the piped value counts as shown and the
    // result is plain.
    if (cmd.escaper != nullptr || cmd.args.empty()) {
      if (piped != nullptr) Show(*piped);
      return Plain();
    }
    const Node& head = *cmd.args[0];
    if (head.type == NodeType::kIdentifier) {
      return Builtin(static_cast<const IdentifierNode&>(head), cmd, dot, piped);
    }
    // A field, a variable or a method with arguments: the arguments go to a
    // method (a time's) or to an error; either way they are taken as shown.
    for (size_t i = 1; i < cmd.args.size(); ++i) Show(Operand(*cmd.args[i], dot));
    // The piped value acts as one more argument to the head, so it is treated like the others.
    if (piped != nullptr) Show(*piped);
    return Operand(head, dot);
  }

  Shapes Builtin(const IdentifierNode& fn, const CommandNode& cmd, const Shapes& dot, const Shapes* piped) {
    std::vector<Shapes> args;
    std::vector<const Node*> nodes;
    for (size_t i = 1; i < cmd.args.size(); ++i) {
      args.push_back(Operand(*cmd.args[i], dot));
      nodes.push_back(cmd.args[i].get());
    }
    if (piped != nullptr) {
      args.push_back(*piped);
      // A piped argument has no syntax node. The null keeps `nodes` aligned with `args` and makes
      // Indexed treat the key as unknown.
      nodes.push_back(nullptr);
    }
    switch (fn.builtin) {
      case Builtin::kAnd:
      case Builtin::kOr: {  // gives one of its arguments
        // Which argument comes back depends on truth at render time, so the result may be any of
        // them. Testing truth shows nothing, hence no Show here.
        Shapes any;
        for (const Shapes& a : args) AddTo(any, a);
        return any.empty() ? Plain() : any;
      }
      case Builtin::kNot:
      case Builtin::kLen:  // truth and length tell nothing of a field
        return Plain();
      case Builtin::kIndex: {
        if (args.empty()) return Plain();
        // Each key steps one level deeper: `index .M "a" "b"` starts with the shapes of `.M`,
        // moves to the entry `a`, then to that entry's `b`.
        Shapes value = args[0];
        for (size_t i = 1; i < args.size(); ++i) {
          Show(args[i]);
          value = Indexed(value, nodes[i]);
        }
        return value;
      }
      case Builtin::kSlice: {
        if (args.empty()) return Plain();
        for (size_t i = 1; i < args.size(); ++i) Show(args[i]);
        // A part of a list has the same elements, so the shape is passed on unchanged.
        return args[0];
      }
      case Builtin::kCall:
        for (const Shapes& a : args) Show(a);
        // What the called function returns is unknown, so a later lookup of the field on it counts
        // as a read.
        return Anything();
      default:  // printing, escaping and comparing functions
        for (const Shapes& a : args) Show(a);
        return Plain();
    }
  }

  Shapes Operand(const Node& node, const Shapes& dot) {
    switch (node.type) {
      case NodeType::kDot:
        return dot;
      case NodeType::kField: {
        const auto& f = static_cast<const FieldNode&>(node);
        return Fields(dot, f.idents, 0);
      }
      case NodeType::kVariable: {
        const auto& v = static_cast<const VariableNode&>(node);
        // A variable outside the frame could hold anything, and is treated that way rather than as
        // empty.
        if (v.slot < 0 || static_cast<size_t>(v.slot) >= vars_.size()) return Anything();
        // Starts at 1 because the first identifier is the variable itself: `$x.A` looks up only
        // `A`.
        return Fields(vars_[static_cast<size_t>(v.slot)], v.idents, 1);
      }
      case NodeType::kChain: {
        const auto& c = static_cast<const ChainNode&>(node);
        return Fields(Operand(*c.node, dot), c.fields, 0);
      }
      case NodeType::kPipe:
        return Pipe(static_cast<const PipeNode&>(node), dot);
      case NodeType::kIdentifier: {  // a function called without arguments
        // The empty command gives Builtin no arguments, since its loop starts at index 1.
        CommandNode bare(node.pos);
        return Builtin(static_cast<const IdentifierNode&>(node), bare, dot, nullptr);
      }
      case NodeType::kNil:
      case NodeType::kBool:
      case NodeType::kNumber:
      case NodeType::kString:
        return Plain();
      default:
        return Anything();
    }
  }

  Shapes Fields(Shapes value, const std::vector<std::string>& names, size_t from) {
    for (size_t i = from; i < names.size(); ++i) {
      Shapes next;
      // Looks the name up in every shape the value may have and merges the results, so the next
      // name applies to all of them.
      for (const ShapeNode* s : value) AddTo(next, Field(*s, names[i]));
      value = std::move(next);
    }
    return value;
  }

  Shapes Field(const ShapeNode& shape, std::string_view name) {
    switch (shape.kind) {
      case Kind::kAnything:
        // An unknown shape could be the record sought, so the name alone decides.
        if (name == field_) found_ = true;
        return Anything();
      case Kind::kRecord: {
        // Record types are compared by address; a field of the same name in another record type
        // does not count.
        if (shape.record == &type_ && name == field_) found_ = true;
        const int index = shape.record->Find(name);
        if (index < 0) return Plain();  // an error when rendered
        // The contents of a field that is not plain are not tracked further, so lookups below it
        // are treated as unknown.
        return shape.record->field(static_cast<size_t>(index)).plain ? Plain() : Anything();
      }
      case Kind::kMap:
        if (const ShapeNode* entry = EntryOf(shape, name)) return Only(entry);
        return Plain();  // a missing key
      default:  // a time's methods give plain values; others fail
        return Plain();
    }
  }

  // An element of a list or map; a map indexed by a literal key gives that
  // key's value.
  Shapes Indexed(const Shapes& value, const Node* key) {
    Shapes out;
    for (const ShapeNode* s : value) {
      // Only a literal string key selects one entry. With a computed or piped key every entry is
      // possible, so the value falls back to all elements.
      if (s->kind == Kind::kMap && key != nullptr && key->type == NodeType::kString) {
        const ShapeNode* entry = EntryOf(*s, static_cast<const StringNode*>(key)->text);
        AddTo(out, entry != nullptr ? Only(entry) : Plain());
      } else {
        AddTo(out, Elements(Only(s)));
      }
    }
    return out;
  }

  // What ranging over the value gives; a map also gives nothing for a
  // missing key when indexed.
  Shapes Elements(const Shapes& value) {
    Shapes out;
    for (const ShapeNode* s : value) {
      switch (s->kind) {
        case Kind::kList:
          AddTo(out, Only(s->element.get()));
          break;
        case Kind::kMap:
          for (const auto& [key, entry] : s->entries) AddTo(out, Only(entry.get()));
          AddTo(out, Plain());
          break;
        case Kind::kAnything:
          AddTo(out, Anything());
          break;
        default:
          AddTo(out, Plain());
          break;
      }
    }
    return out;
  }

  void Assign(const VariableNode& var, const Shapes& value) {
    // Dropping the value loses nothing, because Operand reads such a slot as unknown.
    if (var.slot < 0 || static_cast<size_t>(var.slot) >= vars_.size()) return;
    Shapes& slot = vars_[static_cast<size_t>(var.slot)];
    const size_t before = slot.size();
    // Assignment adds instead of replacing, since the walk does not track which one ran last: a
    // variable set to `.A` and then `.B` holds the shapes of both.
    AddTo(slot, value);
    if (slot.size() != before) changed_ = true;
  }

  // A value printed, formatted, compared or passed on whole: every field of
  // a record it may hold counts as read.
  void Show(const Shapes& value) {
    for (const ShapeNode* s : value) {
      if (Holds(*s)) found_ = true;
    }
  }

  // Searches lists and map entries to their full depth. A record of another type also counts once
  // it has a field that is not plain, because that field might hold the record sought.
  bool Holds(const ShapeNode& shape) const {
    switch (shape.kind) {
      case Kind::kAnything:
        return true;
      case Kind::kRecord: {
        if (shape.record == &type_) return true;
        for (size_t i = 0; i < shape.record->size(); ++i) {
          if (!shape.record->field(i).plain) return true;
        }
        return false;
      }
      case Kind::kList:
        return Holds(*shape.element);
      case Kind::kMap:
        return std::any_of(shape.entries.begin(), shape.entries.end(),
                           [&](const auto& e) { return Holds(*e.second); });
      default:
        return false;
    }
  }

  const TemplateSet& trees_;
  const RecordType& type_;
  const std::string_view field_;
  bool found_ = false;
  bool changed_ = false;
  std::vector<Shapes> vars_;
  std::vector<Call> pending_;
  std::set<Call> done_;
};

}  // namespace

const std::shared_ptr<const ShapeNode>& ShapeNode::Plain() {
  // The pointer is allocated once and never deleted, so raw pointers kept in shape sets stay valid
  // through program exit. A default-constructed node serves as the plain shape.
  static const auto* const shape = new std::shared_ptr<const ShapeNode>(std::make_shared<ShapeNode>());
  return *shape;
}

const std::shared_ptr<const ShapeNode>& ShapeNode::Anything() {
  // The kind is set before the node is shared as const, and all later calls return this same node,
  // so it appears at most once in a set.
  static const auto* const shape = [] {
    auto node = std::make_shared<ShapeNode>();
    node->kind = Kind::kAnything;
    return new std::shared_ptr<const ShapeNode>(std::move(node));
  }();
  return *shape;
}

bool MayReadField(const TemplateSet& trees, const Tree& entry, const ShapeNode& data, const RecordType& type,
                  std::string_view field) {
  return Reach(trees, type, field).Run(entry, data);
}

}  // namespace tmpl::detail
