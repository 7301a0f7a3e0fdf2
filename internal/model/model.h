// The article record that queries return and page templates read, and the
// labels of the known news sources.
#pragma once

#include <cstdint>
#include <string>

#include "date/date.h"

namespace model {

inline constexpr int64_t KlixSource = 1;
inline constexpr int64_t SrpskainfoSource = 2;
inline constexpr int64_t BljesakSource = 3;

// One row of `articles` as pages show it, with two derived display fields.
// A plain value: queries return copies.
struct DisplayArticle {
  int64_t ID = 0;
  std::string Title;
  std::string Content;  // trusted HTML: templates insert it without escaping
  std::string Slug;
  std::string OriginalUrl;
  int64_t SourceId = 0;
  date::Time CreatedAt;
  std::string FormatedCreatedAt;  // the age rule's text
  std::string SourceName;         // SourceName(SourceId)
};

// "klix", "srpskainfo", "bljesak" for the known sources, "arhivnik" otherwise.
std::string SourceName(int64_t sourceId);

// The age text of an article created at `createdAt`, seen at `now`:
// "Prije %d minuta." under an hour (negative ages included), "Prije %d sati."
// from one to 24 hours, past that `createdAt` as "DD.MM.YYYY. HH:MM:SS" in
// its own zone offset.
std::string FormatCreatedAt(const date::Time& createdAt, const date::Time& now);

}  // namespace model
