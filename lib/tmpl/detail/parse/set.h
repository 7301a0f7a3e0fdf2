// The named trees of a template set, as the HTML escaper sees them: find a
// tree by name, add a new tree (a copy specialised for a context), iterate.
// Changed only while the set's lock is held (parsing, or the escaping of a
// template at its first rendering); renderings never look names up here.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "tmpl/detail/parse/ast.h"

namespace tmpl::detail {

class TemplateSet final {
 public:
  // The tree named `name`, or null.
  Tree* Find(std::string_view name);
  const Tree* Find(std::string_view name) const;

  // Adds `tree` under its own name and returns it; returns null (and drops
  // the tree) when the name is taken: trees already in the set may be in use
  // by renderings and are never replaced.
  Tree* Add(std::unique_ptr<Tree> tree);

  // Adds or replaces `tree` while parsing, before any rendering; keeps an
  // earlier tree of that name when the new one's body is empty (white space
  // and comments). Returns the tree now under that name.
  Tree* Define(std::unique_ptr<Tree> tree);

  // Calls f(Tree&) for each tree in name order. f must not add trees.
  template <class F>
  void ForEach(F&& f) {
    for (auto& [name, tree] : trees_) f(*tree);
  }
  template <class F>
  void ForEach(F&& f) const {
    for (const auto& [name, tree] : trees_) f(static_cast<const Tree&>(*tree));
  }
  size_t size() const { return trees_.size(); }

 private:
  std::map<std::string, std::unique_ptr<Tree>, std::less<>> trees_;
};

}  // namespace tmpl::detail
