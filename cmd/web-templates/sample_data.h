// The articles a preview is rendered with: a built-in set, or rows given as
// JSON in the shape of the `articles` table.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "date/date.h"
#include "errors/errors.h"
#include "model/model.h"

namespace web_templates {

// A handful of articles, one per source label and age form (minutes, hours,
// a date), with HTML in the content, a line break, and a title and slug that
// need escaping. Display fields are filled as the store fills them at `now`.
std::vector<model::DisplayArticle> SampleArticles(const date::Time& now);

// Rows from a JSON array of objects with the table's columns: "id", "title",
// "content", "slug", "original_url", "source_id" and "created_at" (text as
// PostgreSQL writes a timestamp, e.g. "2024-03-09 07:05:00" or with an
// offset "2024-03-09 07:05:00+01"). Display fields are filled at `now`.
// Errors name the row and the column.
errors::Result<std::vector<model::DisplayArticle>> ArticlesFromJson(std::string_view json,
                                                                    const date::Time& now);

}  // namespace web_templates
