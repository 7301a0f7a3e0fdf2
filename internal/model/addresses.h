// The site's addresses and the article text as its page shows it: one rule
// each, shared by the server's pages and the template checker's previews.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "date/date.h"

namespace model {

// The day page of `day`: "/dan/2024-03-09".
std::string DayAddress(const date::Time& day);

// The article page: "/{id}/{slug}".
std::string ArticleAddress(int64_t id, std::string_view slug);

// An article's content with each "\n" written as "<br>\n".
std::string WithLineBreaks(std::string_view text);

// An article page's "next" link goes to the lowest number above it, looked
// for only below id + kNextWindow (a gap of more numbers shows no link);
// "previous" goes to the highest number below it, down to 1.
inline constexpr int64_t kNextWindow = 1000;
// The first number above `id` that is no longer looked for, saturated at
// the largest number.
int64_t NextWindowEnd(int64_t id);

}  // namespace model
