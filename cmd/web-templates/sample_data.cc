/*
 * Supplies the article rows that the pages are rendered with, either four built-in samples or rows
 * read from a JSON array. Both ways set an article's own fields first and then call
 * fillDisplayFields, which derives the display texts from them. The caller passes `now`, so ages
 * are worked out against one fixed moment. Reading JSON is all or nothing: the first faulty row
 * ends it with an error that names the row.
 */
#include "sample_data.h"

#include <cstdint>

#include <nlohmann/json.hpp>

#include "pg/pg.h"

namespace web_templates {
namespace {

// CreatedAt and SourceId must be set before this call, since both display texts are computed from
// them.
void fillDisplayFields(model::DisplayArticle& a, const date::Time& now) {
  a.FormatedCreatedAt = model::FormatCreatedAt(a.CreatedAt, now);
  a.SourceName = model::SourceName(a.SourceId);
}

model::DisplayArticle article(int64_t id, std::string title, std::string content, std::string slug,
                              int64_t sourceId, const date::Time& createdAt, const date::Time& now) {
  model::DisplayArticle a;
  a.ID = id;
  model::SetOwnTexts(a, std::move(title), std::move(content), std::move(slug),
                     "https://example.com/vijesti/" + std::to_string(id));
  a.SourceId = sourceId;
  a.CreatedAt = createdAt;
  fillDisplayFields(a, now);
  return a;
}

}  // namespace

std::vector<model::DisplayArticle> SampleArticles(const date::Time& now) {
  // Stored without a zone, as the table keeps created_at: offset 0.
  const date::Time utcNow = date::InUtc(now.unix_nanos);
  // Numbers and times both fall from row to row, so the newest comes first. The rows differ in
  // what a template has to cope with: markup characters and quotes in a title, a text with a line
  // break but no tags, a slug with spaces, and ages from 7 minutes to 50 hours.
  return {
      article(1204, "Gradsko vijeće usvojilo budžet za narednu godinu",
              "<p>Vijećnici su nakon duge rasprave usvojili budžet.</p>\n<p>Opozicija je bila protiv.</p>",
              "gradsko-vijece-usvojilo-budzet", model::KlixSource, date::Add(utcNow, -7 * date::kMinute),
              now),
      article(1203, "Naslov s <oznakama> & \"navodnicima\"",
              "Tekst bez oznaka, u dva reda.\nDrugi red teksta.", "naslov s razmakom",
              model::SrpskainfoSource, date::Add(utcNow, -3 * date::kHour), now),
      article(1202, "Sezona skijanja počinje ranije", "<p>Prve staze otvaraju se već ovog vikenda.</p>",
              "sezona-skijanja", model::BljesakSource, date::Add(utcNow, -26 * date::kHour), now),
      article(1201, "Arhivska vijest iz nepoznatog izvora", "<p>Izvor ove vijesti nije među poznatima.</p>",
              "arhivska-vijest", 7, date::Add(utcNow, -50 * date::kHour), now),
  };
}

errors::Result<std::vector<model::DisplayArticle>> ArticlesFromJson(std::string_view json,
                                                                    const date::Time& now) {
  // The last argument turns exceptions off, so malformed input comes back as a discarded value and
  // is reported below with the same error as JSON that is not an array. An empty array is accepted
  // and gives no articles.
  const nlohmann::json rows = nlohmann::json::parse(json.begin(), json.end(), nullptr, false);
  if (rows.is_discarded() || !rows.is_array()) {
    return {{}, errors::Error::New("article rows: expected a JSON array of objects")};
  }
  std::vector<model::DisplayArticle> articles;
  for (size_t i = 0; i < rows.size(); ++i) {
    const nlohmann::json& row = rows[i];
    // Rows are counted from 1 in messages, so the element at index 0 is "row 1".
    const std::string where = "article rows: row " + std::to_string(i + 1);
    if (!row.is_object()) return {{}, errors::Error::New(where + ": not an object")};
    model::DisplayArticle a;
    // A missing column, a null and a value of another type all give the same error; an empty
    // string passes.
    auto text = [&](const char* column, std::string& out) -> errors::Error {
      const auto it = row.find(column);
      if (it == row.end() || !it->is_string()) {
        return errors::Error::New(where + ": \"" + column + "\" must be a string");
      }
      out = it->get<std::string>();
      return {};
    };
    auto integer = [&](const char* column, int64_t& out) -> errors::Error {
      const auto it = row.find(column);
      // Numbers written with a fraction, such as 5.0, and numbers in quotes are refused, not
      // converted.
      if (it == row.end() || !it->is_number_integer()) {
        return errors::Error::New(where + ": \"" + column + "\" must be an integer");
      }
      out = it->get<int64_t>();
      return {};
    };
    std::string title, content, slug, originalUrl, createdAt;
    // The braces run all seven readers from left to right before the loop looks at a result, so
    // with several bad columns the one listed first is reported.
    for (errors::Error err : {integer("id", a.ID), text("title", title), text("content", content),
                              text("slug", slug), text("original_url", originalUrl),
                              integer("source_id", a.SourceId), text("created_at", createdAt)}) {
      if (err) return {{}, err};
    }
    model::SetOwnTexts(a, std::move(title), std::move(content), std::move(slug), std::move(originalUrl));
    // PostgreSQL's JSON (json_agg, to_json) writes timestamps the ISO way,
    // "2027-01-03T01:55:52"; its text output has a space there.
    if (const size_t t = createdAt.find('T');
        t != std::string::npos && createdAt.find_first_not_of("0123456789-") == t) {
      createdAt[t] = ' ';
    }
    auto [time, err] = pg::ParseTimestamp(createdAt);
    if (err) return {{}, errors::Error::New(where + ": \"created_at\": " + err.Text())};
    a.CreatedAt = time;
    fillDisplayFields(a, now);
    articles.push_back(std::move(a));
  }
  return {std::move(articles), {}};
}

}  // namespace web_templates
