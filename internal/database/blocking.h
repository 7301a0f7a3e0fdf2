// The store's calls for a server whose requests still each run on a thread
// of their own: every call runs the asynchronous one on one of the store's
// own event loops (one per usable CPU) and waits for it. Same texts, errors,
// statements and log lines as the asynchronous calls; only for the time until
// the handlers await those directly.
#pragma once

#include <cstdint>
#include <iostream>
#include <memory>
#include <ostream>
#include <string_view>
#include <vector>

#include "database/articles.h"
#include "database/database.h"
#include "date/date.h"
#include "errors/errors.h"
#include "model/model.h"

namespace database::blocking {

// A request's store handle, living on one of the store's event loops.
class StoreHandle final {
 public:
  StoreHandle() = default;
  ~StoreHandle();
  StoreHandle(StoreHandle&&) noexcept = default;
  StoreHandle& operator=(StoreHandle&&) noexcept;

  struct Shared;  // the loop and the handle on it

 private:
  friend struct Access;
  std::shared_ptr<Shared> shared_;
};

// A handle of the process-wide store. Never fails.
errors::Result<StoreHandle> Connect();
// As database::ArticlesForDay, ArticleByID, PreviousAndNextArticleUrlByID.
errors::Result<std::vector<model::DisplayArticle>> ArticlesForDay(StoreHandle& handle, const date::Time& day);
errors::Result<model::DisplayArticle> ArticleByID(StoreHandle& handle, int64_t id, std::string_view slug);
NeighbourUrls PreviousAndNextArticleUrlByID(StoreHandle& handle, int64_t id, std::ostream& log = std::cout);

}  // namespace database::blocking
