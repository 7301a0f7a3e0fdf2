/*
 * Keeps header fields and path values in vectors searched from the front, so fields stay in the
 * order they were added.
 */
#include <algorithm>

#include "http/message.h"
#include "text/text.h"

namespace http {

void Headers::Set(std::string_view name, std::string_view value) {
  // Del comes first and may free or move stored strings, so neither argument may be a view into
  // these fields.
  Del(name);
  Add(name, value);
}

void Headers::Add(std::string_view name, std::string_view value) {
  fields_.emplace_back(std::string(name), std::string(value));
}

void Headers::Del(std::string_view name) {
  std::erase_if(fields_,
                [name](const auto& field) { return text::AsciiEqualFold(field.first, name); });
}

// The view points into the stored field, so a change to the headers can invalidate it.
std::string_view Headers::Get(std::string_view name) const {
  for (const auto& [key, value] : fields_) {
    if (text::AsciiEqualFold(key, name)) return value;
  }
  return {};
}

bool Headers::Has(std::string_view name) const {
  return std::any_of(fields_.begin(), fields_.end(),
                     [name](const auto& field) { return text::AsciiEqualFold(field.first, name); });
}

std::string_view Request::PathValue(std::string_view name) const {
  for (const auto& [key, value] : path_values_) {
    if (key == name) return value;
  }
  return {};
}

void Request::SetPathValue(std::string_view name, std::string value) {
  for (auto& [key, old] : path_values_) {
    if (key == name) {
      old = std::move(value);
      return;
    }
  }
  path_values_.emplace_back(std::string(name), std::move(value));
}

}  // namespace http
