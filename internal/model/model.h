// The article record that queries return and page templates read, and the
// labels of the known news sources.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>

#include "date/date.h"

namespace model {

inline constexpr int64_t KlixSource = 1;
inline constexpr int64_t SrpskainfoSource = 2;
inline constexpr int64_t BljesakSource = 3;

// The age rule's text, kept inside the record so that filling a listing
// allocates nothing per row. Longer texts than any age or date form are cut.
class AgeText final {
 public:
  static constexpr size_t kCapacity = 47;

  AgeText() = default;
  explicit AgeText(std::string_view text) { Assign(text); }
  void Assign(std::string_view text) {
    size_ = static_cast<uint8_t>(std::min(text.size(), kCapacity));
    std::copy_n(text.data(), size_, chars_);
  }
  std::string_view View() const { return {chars_, size_}; }
  operator std::string_view() const { return View(); }  // NOLINT: reads as text everywhere

  friend bool operator==(const AgeText& a, std::string_view b) { return a.View() == b; }
  friend std::ostream& operator<<(std::ostream& out, const AgeText& text) { return out << text.View(); }

 private:
  char chars_[kCapacity] = {};
  uint8_t size_ = 0;
};

// A record's view of text kept elsewhere. It cannot be made from a
// temporary string, which would leave it viewing freed memory.
class TextView final {
 public:
  TextView() = default;
  TextView(std::string_view text) : view_(text) {}    // NOLINT: text converts freely
  TextView(const char* text) : view_(text) {}         // NOLINT
  TextView(const std::string& text) : view_(text) {}  // NOLINT
  TextView(std::string&&) = delete;
  std::string_view View() const { return view_; }
  operator std::string_view() const { return view_; }  // NOLINT
  const char* data() const { return view_.data(); }
  size_t size() const { return view_.size(); }
  bool empty() const { return view_.empty(); }

  friend bool operator==(const TextView& a, std::string_view b) { return a.view_ == b; }
  friend std::ostream& operator<<(std::ostream& out, const TextView& text) { return out << text.view_; }

 private:
  std::string_view view_;
};

// One row of `articles` as pages show it, with two derived display fields.
// The text fields are views: into the query's result, which `storage` keeps
// alive (copies of a record share it), or into static text.
struct DisplayArticle {
  int64_t ID = 0;
  TextView Title;
  TextView Content;  // trusted HTML: templates insert it without escaping
  TextView Slug;
  TextView OriginalUrl;
  int64_t SourceId = 0;
  date::Time CreatedAt;
  AgeText FormatedCreatedAt;  // the age rule's text
  TextView SourceName;        // SourceName(SourceId)
  std::shared_ptr<const void> storage;
};

// Gives a record made outside the database (samples, tests) texts of its
// own: they are kept in its storage and its fields view them.
void SetOwnTexts(DisplayArticle& article, std::string title, std::string content, std::string slug,
                 std::string originalUrl);

// "klix", "srpskainfo", "bljesak" for the known sources, "arhivnik" otherwise.
std::string_view SourceName(int64_t sourceId);

// The age text of an article created at `createdAt`, seen at `now`:
// "Prije %d minuta." under an hour (negative ages included), "Prije %d sati."
// from one to 24 hours, past that `createdAt` as "DD.MM.YYYY. HH:MM:SS" in
// its own zone offset.
AgeText FormatCreatedAt(const date::Time& createdAt, const date::Time& now);

}  // namespace model
