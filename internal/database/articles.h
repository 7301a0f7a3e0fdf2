// The read queries on the `articles` table: a day's listing, one article by
// number and slug, the addresses of its neighbours by number, and the three
// of an article page sent together. Each runs through the request's store
// handle on the request's event loop, returns errors unchanged and gives the
// handle's connection back to its pool when it is done (records keep what
// they show alive themselves). Views passed in must outlive the call.
#pragma once

// Boost 1.74's awaitable.hpp uses std::exchange without including <utility>.
#include <utility>

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <ostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "database/database.h"
#include "date/date.h"
#include "errors/errors.h"
#include "logging/logging.h"
#include "model/model.h"

namespace database {

// Whether a listing's records carry their content. Leaving it out selects
// the very same rows, in the same order and with the same errors, but the
// database sends no content and the records' Content is empty: for pages
// whose templates cannot show it.
enum class ListingContent { kSelected, kLeftOut };

// The queries below take their values by value; the handle and the log
// must outlive the awaitable.

// Articles created strictly within the calendar date of `day` (in its own
// zone) whose content is longer than 10 characters, highest id first, with
// their display fields filled. A day without articles gives an empty listing.
// On a row that cannot be read: the records before it and the error. The
// ages of all rows are taken against one reading of the clock: `now`, or
// the clock read when the rows arrive. `arrived`, when given, is awaited with
// the row count of a successful query before the handle gives its connection
// back: a caller that cannot take many rows at once holds the connection,
// so that no more rows come meanwhile.
using RowsArrived = std::function<boost::asio::awaitable<void>(int rows)>;
boost::asio::awaitable<errors::Result<std::vector<model::DisplayArticle>>> ArticlesForDay(
    StoreHandle& handle, date::Time day, ListingContent content = ListingContent::kSelected,
    std::optional<date::Time> now = std::nullopt, RowsArrived arrived = {});

// The article with this id and slug, its content's newlines written as
// "<br>\n". Error (with an empty record): "sql: no rows in result set" when
// there is none, or the query's error.
boost::asio::awaitable<errors::Result<model::DisplayArticle>> ArticleByID(StoreHandle& handle, int64_t id,
                                                                          std::string slug);

// Addresses ("/id/slug") of the articles numbered just above (below id+1000)
// and just below (above 0) `id`, "#" where none was found. Stops at the first
// failure: a missing previous article leaves both "#". Prepare failures are
// logged as "Err 1: <text>", a missing or failed next article as
// "Err 4: <text>", each a line on `log`. Both statements go in one pipeline.
struct NeighbourUrls {
  std::string nextUrl;
  std::string previousUrl;
  errors::Error error;
};
boost::asio::awaitable<NeighbourUrls> PreviousAndNextArticleUrlByID(StoreHandle& handle, int64_t id,
                                                                    std::ostream& log = logging::Stream(logging::Stdout()));

// The article page's queries in one pipeline (one round trip), with what
// ArticleByID and then, only when it succeeded, PreviousAndNextArticleUrlByID
// would give and log. When the article fails, `neighbours` is "#" and "#"
// without an error and nothing is logged.
struct ArticleAndNeighbours {
  errors::Result<model::DisplayArticle> article;
  NeighbourUrls neighbours;
};
boost::asio::awaitable<ArticleAndNeighbours> ArticlePage(StoreHandle& handle, int64_t id, std::string slug,
                                                         std::ostream& log = logging::Stream(logging::Stdout()));

}  // namespace database
