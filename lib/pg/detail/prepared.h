// The statements prepared on one connection: SQL text -> the name the
// server knows it by, at most a fixed number of them; past that, statements
// are prepared unnamed for each use. A statement forgotten (its plan went
// stale) is deallocated with the next pipeline.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace pg::detail {

class PreparedStatements final {
 public:
  explicit PreparedStatements(size_t max) : max_(max) {}

  // The name `sql` is prepared under; null when it is not prepared here.
  const std::string* Find(std::string_view sql) const;
  // A new name for a statement about to be prepared while `unsettled` other
  // new names are on their way; empty (the unnamed statement) when the
  // cache would be full.
  std::string NewName(size_t unsettled);
  // The server has prepared `sql` under `name`.
  void Add(std::string_view sql, std::string name);
  // Drops `sql`, to be deallocated; false when it was not kept.
  bool Forget(std::string_view sql);
  // The names to deallocate, handed over once.
  std::vector<std::string> TakeForgotten();

 private:
  struct TextHash {
    using is_transparent = void;
    size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
  };
  size_t max_;
  std::unordered_map<std::string, std::string, TextHash, std::equal_to<>> names_;
  std::vector<std::string> forgotten_;
  int next_ = 0;
};

}  // namespace pg::detail
