// The page handlers: front page, day pages and article pages. Each runs as a
// coroutine on its request's event loop and awaits the store.
#pragma once

#include <utility>  // before Asio: its awaitable.hpp needs std::exchange

#include <boost/asio/awaitable.hpp>

#include "http/http.h"
#include "tmpl/tmpl.h"

namespace server {

// Whether rendering the listing template (homeHTML) of `templates` may
// reach an article's Content, so that listings must fetch the texts.
bool ListingReadsContent(const tmpl::Set& templates);

// Settles, for the templates just loaded, whether listings fetch the
// articles' content: only when the listing template may show it.
void settleListingContent(const tmpl::Set& templates);

// "/": today's articles by the host's local date.
boost::asio::awaitable<void> rootHandler(http::ResponseWriter& w, http::Request& r);
// "/dan/{date}": the articles of one YYYY-MM-DD date.
boost::asio::awaitable<void> dailyArticlesHandler(http::ResponseWriter& w, http::Request& r);
// "/{id}/{slug}": one article with links to its neighbours.
boost::asio::awaitable<void> articleHandler(http::ResponseWriter& w, http::Request& r);

}  // namespace server
