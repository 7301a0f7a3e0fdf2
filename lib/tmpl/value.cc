/*
 * Keeps a map's entries in a vector sorted by key and searched by halving, and gives each record
 * type an id of its own and a lookup of fields by name.
 */
#include <algorithm>
#include <atomic>

#include "tmpl/tmpl.h"

namespace tmpl {

static_assert(sizeof(Value) == 32, "Value is meant to be a small handle");

namespace {

// Counting from 1 leaves 0 unused by any type until the counter wraps. Relaxed order suffices
// because only distinct numbers matter.
std::atomic<uint32_t> next_record_type_id{1};

}  // namespace

void Map::Set(std::string_view key, Value value) {
  // Finds the first key not below the wanted one: with "a" and "c" present, "b" lands on "c", and
  // inserting there keeps the order.
  auto it = std::lower_bound(entries_.begin(), entries_.end(), key,
                             [](const auto& e, std::string_view k) { return e.first < k; });
  if (it != entries_.end() && it->first == key) {
    it->second = value;
  } else {
    entries_.emplace(it, std::string(key), value);
  }
}

void Map::SetText(std::string_view key, std::string text) {
  // The Value must refer to the stored copy, so the text goes in first. Replacing a key leaves its
  // old text in the deque, and Values taken earlier stay valid.
  texts_.push_back(std::move(text));
  Set(key, Value::String(texts_.back()));
}

const Value* Map::Find(std::string_view key) const {
  auto it = std::lower_bound(entries_.begin(), entries_.end(), key,
                             [](const auto& e, std::string_view k) { return e.first < k; });
  if (it != entries_.end() && it->first == key) return &it->second;
  return nullptr;
}

RecordType::RecordType(std::string_view name)
    : name_(name), id_(next_record_type_id.fetch_add(1, std::memory_order_relaxed)) {}

int RecordType::Find(std::string_view name) const {
  for (size_t i = 0; i < fields_.size(); ++i) {
    if (fields_[i].name == name) return static_cast<int>(i);
  }
  return -1;
}

}  // namespace tmpl
