// A record shaped like the site's article, registered with the template
// engine under the application's type name. Shared by the page tests and the
// rendering benchmark, which must not depend on the application itself.
#pragma once

#include <cstdint>
#include <string>

#include "date/date.h"
#include "tmpl/tmpl.h"

namespace tmpl_fixture {

struct Article {
  int64_t ID = 0;
  std::string Title;
  std::string Content;
  std::string Slug;
  std::string OriginalUrl;
  int64_t SourceId = 0;
  date::Time CreatedAt;
  std::string FormatedCreatedAt;
  std::string SourceName;
};

}  // namespace tmpl_fixture

template <>
struct tmpl::RecordTraits<tmpl_fixture::Article> {
  using A = tmpl_fixture::Article;
  static constexpr std::string_view kName = "model.DisplayArticle";
  static void Describe(tmpl::RecordBuilder<A>& b) {
    b.Field("ID", &A::ID);
    b.Field("Title", &A::Title);
    b.Html("Content", &A::Content);
    b.Field("Slug", &A::Slug);
    b.Field("OriginalUrl", &A::OriginalUrl);
    b.Field("SourceId", &A::SourceId);
    b.Field("CreatedAt", &A::CreatedAt);
    b.Field("FormatedCreatedAt", &A::FormatedCreatedAt);
    b.Field("SourceName", &A::SourceName);
  }
};
