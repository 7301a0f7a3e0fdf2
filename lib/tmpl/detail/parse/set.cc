/*
 * Keeps one owned tree per name; callers get plain pointers that stay good until Define replaces
 * that name's tree.
 */
#include "tmpl/detail/parse/set.h"

namespace tmpl::detail {

Tree* TemplateSet::Find(std::string_view name) {
  auto it = trees_.find(name);
  return it == trees_.end() ? nullptr : it->second.get();
}

const Tree* TemplateSet::Find(std::string_view name) const {
  auto it = trees_.find(name);
  return it == trees_.end() ? nullptr : it->second.get();
}

Tree* TemplateSet::Add(std::unique_ptr<Tree> tree) {
  auto [it, added] = trees_.try_emplace(tree->name, nullptr);
  if (!added) return nullptr;
  it->second = std::move(tree);
  return it->second.get();
}

Tree* TemplateSet::Define(std::unique_ptr<Tree> tree) {
  auto [it, added] = trees_.try_emplace(tree->name, nullptr);
  // A new name takes even an empty tree, so no null stays in the map.
  if (added || !IsEmptyTree(*tree->root)) it->second = std::move(tree);
  return it->second.get();
}

}  // namespace tmpl::detail
