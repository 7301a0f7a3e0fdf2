// How page handlers hand their data to the templates: the article record's
// fields by name (Content as trusted HTML).
#pragma once

#include "model/model.h"
#include "tmpl/tmpl.h"

template <>
struct tmpl::RecordTraits<model::DisplayArticle> {
  static constexpr std::string_view kName = "model.DisplayArticle";
  static void Describe(tmpl::RecordBuilder<model::DisplayArticle>& b) {
    using model::DisplayArticle;
    b.Field("ID", &DisplayArticle::ID);
    b.Field("Title", &DisplayArticle::Title);
    b.Html("Content", &DisplayArticle::Content);
    b.Field("Slug", &DisplayArticle::Slug);
    b.Field("OriginalUrl", &DisplayArticle::OriginalUrl);
    b.Field("SourceId", &DisplayArticle::SourceId);
    b.Field("CreatedAt", &DisplayArticle::CreatedAt);
    b.Field("FormatedCreatedAt", &DisplayArticle::FormatedCreatedAt);
    b.Field("SourceName", &DisplayArticle::SourceName);
  }
};
