// Stand-ins for the few lib/http functions the router calls, for builds that
// leave lib/http out.
#include <algorithm>
#include <cctype>
#include <string>

#include "http/http.h"

namespace http {
namespace {

bool SameName(std::string_view a, std::string_view b) {
  // The four-iterator form returns false for different lengths. The unsigned char parameters
  // matter because std::tolower is undefined for negative values other than EOF.
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](unsigned char x, unsigned char y) {
    return std::tolower(x) == std::tolower(y);
  });
}

}  // namespace

void Headers::Set(std::string_view name, std::string_view value) {
  // Removes every field of this name in any letter case, so exactly one remains, now last in
  // order. The value must not be a view into a removed field.
  Del(name);
  Add(name, value);
}

void Headers::Add(std::string_view name, std::string_view value) {
  fields_.emplace_back(std::string(name), std::string(value));
}

void Headers::Del(std::string_view name) {
  std::erase_if(fields_, [&](const auto& field) { return SameName(field.first, name); });
}

// Returns the first match as a view into the stored field. A missing field and an empty value look
// alike here; Has tells them apart.
std::string_view Headers::Get(std::string_view name) const {
  for (const auto& [key, value] : fields_) {
    if (SameName(key, name)) return value;
  }
  return {};
}

bool Headers::Has(std::string_view name) const {
  return std::any_of(fields_.begin(), fields_.end(),
                     [&](const auto& field) { return SameName(field.first, name); });
}

std::string_view Request::PathValue(std::string_view name) const {
  for (const auto& [key, value] : path_values_) {
    // Variable names are compared exactly, unlike header names.
    if (key == name) return value;
  }
  return {};
}

void Request::SetPathValue(std::string_view name, std::string value) {
  for (auto& [key, existing] : path_values_) {
    if (key == name) {
      existing = std::move(value);
      return;
    }
  }
  path_values_.emplace_back(std::string(name), std::move(value));
}

void Error(ResponseWriter& w, std::string_view text, int status) {
  // Headers are set before the status and body are written.
  w.Header().Set("Content-Type", "text/plain; charset=utf-8");
  w.Header().Set("X-Content-Type-Options", "nosniff");
  w.WriteHeader(status);
  w.Write(std::string(text) + "\n");
}

}  // namespace http
