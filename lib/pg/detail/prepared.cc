/*
 * Keeps the SQL-to-name map and a list of dropped names. A name from NewName counts towards the
 * limit only once Add stores it, hence `unsettled`.
 */
#include "pg/detail/prepared.h"

#include <utility>

namespace pg::detail {

const std::string* PreparedStatements::Find(std::string_view sql) const {
  const auto found = names_.find(sql);
  return found == names_.end() ? nullptr : &found->second;
}

std::string PreparedStatements::NewName(size_t unsettled) {
  // With max_ 3, two kept and one unsettled give 2 + 1 >= 3, so unnamed.
  if (names_.size() + unsettled >= max_) return {};
  std::string name = "s";
  // Numbers are not reused, so a new name cannot clash with one still awaiting deallocation.
  name += std::to_string(++next_);
  return name;
}

void PreparedStatements::Add(std::string_view sql, std::string name) { names_.emplace(sql, std::move(name)); }

bool PreparedStatements::Forget(std::string_view sql) {
  const auto found = names_.find(sql);
  if (found == names_.end()) return false;
  forgotten_.push_back(std::move(found->second));
  names_.erase(found);
  return true;
}

std::vector<std::string> PreparedStatements::TakeForgotten() { return std::exchange(forgotten_, {}); }

}  // namespace pg::detail
