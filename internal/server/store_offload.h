// Temporary, until the store's calls are awaitable themselves: each blocking
// store call runs on a few threads kept for them, and the request awaiting it
// resumes on its own event loop when it returns, so a slow database holds up
// neither a loop nor any request that does not need it. The names, arguments
// and results are the store's; a handler switches over by calling
// `database::` instead of `offload::`.
#pragma once

#include <cstdint>
#include <string_view>
#include <utility>  // before Asio: its awaitable.hpp needs std::exchange
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "database/articles.h"
#include "database/blocking.h"
#include "database/database.h"
#include "date/date.h"
#include "errors/errors.h"
#include "model/model.h"

namespace server::offload {

boost::asio::awaitable<errors::Result<database::blocking::StoreHandle>> Connect();
boost::asio::awaitable<errors::Result<std::vector<model::DisplayArticle>>> ArticlesForDay(
    database::blocking::StoreHandle& handle, const date::Time& day);
boost::asio::awaitable<errors::Result<model::DisplayArticle>> ArticleByID(
    database::blocking::StoreHandle& handle, int64_t id, std::string_view slug);
boost::asio::awaitable<database::NeighbourUrls> PreviousAndNextArticleUrlByID(
    database::blocking::StoreHandle& handle, int64_t id);

}  // namespace server::offload
