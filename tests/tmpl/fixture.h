// Page data shared by the engine's table tests: a map like the one a page
// handler builds, with a registered record type, lists, nested maps and times.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "date/date.h"
#include "tmpl/detail/testing.h"
#include "tmpl/tmpl.h"

namespace tmpl_test {

struct Art {
  int64_t ID = 0;
  std::string Title;
  std::string Content;  // trusted HTML
  date::Time CreatedAt;
};

}  // namespace tmpl_test

template <>
struct tmpl::RecordTraits<tmpl_test::Art> {
  static constexpr std::string_view kName = "main.Art";
  static void Describe(tmpl::RecordBuilder<tmpl_test::Art>& b) {
    b.Field("ID", &tmpl_test::Art::ID);
    b.Field("Title", &tmpl_test::Art::Title);
    b.Html("Content", &tmpl_test::Art::Content);
    b.Field("CreatedAt", &tmpl_test::Art::CreatedAt);
  }
};

namespace tmpl_test {

// 2024-03-09 07:05:00 +0100 CET.
inline date::Time MarchNinth() {
  date::Time t = date::UtcDate(2024, 3, 9);
  t.unix_nanos += 6 * date::kHour + 5 * date::kMinute;
  t.offset_seconds = 3600;
  std::strcpy(t.zone_name, "CET");
  return t;
}

inline tmpl::Value GoInt(int64_t i) { return tmpl::detail::TypedInt(i, tmpl::detail::TypeTag::kInt); }

// The data the tables render: keys title articles n f s b nil m a l i64 e.
struct PageData {
  PageData() {
    arts = {{1, "A<b>", "<p>x</p>", MarchNinth()}, {2, "B", "", date::UtcDate(2024, 12, 1)}};
    inner.Set("b", GoInt(2));
    inner.Set("a", GoInt(1));
    mixed = {GoInt(1), tmpl::Value::String("x"), tmpl::Value::Float(2.5)};
    map.Set("title", tmpl::Value::String("T"));
    map.Set("articles", tmpl::Value::From(arts));
    map.Set("n", tmpl::Value::From(3));
    map.Set("f", tmpl::Value::Float(1.5));
    map.Set("s", tmpl::Value::String("str"));
    map.Set("b", tmpl::Value::Bool(true));
    map.Set("nil", tmpl::Value::Nil());
    map.Set("m", tmpl::Value::OfMap(inner));
    map.Set("a", tmpl::Value::From(arts[0]));
    map.Set("l", tmpl::Value::From(mixed));
    map.Set("i64", tmpl::Value::From(int64_t{7}));
    map.Set("e", tmpl::Value::From(empty));
  }
  PageData(const PageData&) = delete;
  PageData& operator=(const PageData&) = delete;

  tmpl::Value value() const { return tmpl::Value::OfMap(map); }

  std::vector<Art> arts;
  tmpl::Map inner;
  std::vector<tmpl::Value> mixed;
  std::vector<int> empty;
  tmpl::Map map;
};

// Output and error text of one template named "x" rendered in text mode.
struct Rendered {
  std::string out;
  std::string err;
};

inline Rendered RenderText(const std::string& text, const tmpl::Value& data,
                           tmpl::detail::Mode mode = tmpl::detail::Mode::kText) {
  auto [set, err] = tmpl::detail::ParseInMode({{"x", text}}, mode);
  if (err) return {"", err.Text()};
  auto [out, exec_err] = set.ExecuteToString("x", data);
  return {out, exec_err.Text()};
}

}  // namespace tmpl_test
