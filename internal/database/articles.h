// The read queries on the `articles` table: a day's listing, one article by
// number and slug, and the addresses of its neighbours by number. Each runs
// through the request's store handle and returns errors unchanged.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "database/database.h"
#include "date/date.h"
#include "errors/errors.h"
#include "model/model.h"

namespace database {

// Articles created strictly within the calendar date of `day` (in its own
// zone) whose content is longer than 10 characters, highest id first, with
// their display fields filled. A day without articles gives an empty listing.
// On a row that cannot be read: the records before it and the error.
errors::Result<std::vector<model::DisplayArticle>> ArticlesForDay(StoreHandle& handle, const date::Time& day);

// The article with this id and slug, its content's newlines written as
// "<br>\n". Error (with an empty record): "sql: no rows in result set" when
// there is none, or the query's error.
errors::Result<model::DisplayArticle> ArticleByID(StoreHandle& handle, int64_t id, std::string_view slug);

// Addresses ("/id/slug") of the articles numbered just above (below id+1000)
// and just below (above 0) `id`, "#" where none was found. Stops at the first
// failure: a missing previous article leaves both "#". Prepare failures are
// logged as "Err 1: <text>", a missing or failed next article as
// "Err 4: <text>", each a line on `log` (standard output by default).
struct NeighbourUrls {
  std::string nextUrl;
  std::string previousUrl;
  errors::Error error;
};
NeighbourUrls PreviousAndNextArticleUrlByID(StoreHandle& handle, int64_t id);
NeighbourUrls PreviousAndNextArticleUrlByID(StoreHandle& handle, int64_t id, std::ostream& log);

}  // namespace database
