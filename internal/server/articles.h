// The page handlers: front page, day pages and article pages.
#pragma once

#include "http/http.h"

namespace server {

// "/": today's articles by the host's local date.
void rootHandler(http::ResponseWriter& w, http::Request& r);
// "/dan/{date}": the articles of one YYYY-MM-DD date.
void dailyArticlesHandler(http::ResponseWriter& w, http::Request& r);
// "/{id}/{slug}": one article with links to its neighbours.
void articleHandler(http::ResponseWriter& w, http::Request& r);

}  // namespace server
