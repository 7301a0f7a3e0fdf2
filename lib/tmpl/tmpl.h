// A template engine for HTML pages: the Go text/template action language
// ({{.Field}}, pipelines, if/range/with, define/template/block, built-in
// functions, printf) with html/template's contextual auto-escaping, so
// template files written for Go render the same bytes here.
//
// Parse the template files once into a `Set`, then render named templates
// from any number of threads with `Set::Execute`, handing the page data as a
// `Value`: a small non-owning handle over the application's own data (maps,
// vectors, registered record types, text, numbers, times). The data must
// outlive the Execute call; nothing is copied to pass it.
//
// An application type becomes a record by specialising `tmpl::RecordTraits`:
//
//   template <> struct tmpl::RecordTraits<model::DisplayArticle> {
//     static constexpr std::string_view kName = "model.DisplayArticle";
//     static void Describe(tmpl::RecordBuilder<model::DisplayArticle>& b) {
//       b.Field("ID", &model::DisplayArticle::ID);
//       b.Html("Content", &model::DisplayArticle::Content);  // trusted HTML
//     }
//   };
//
// after which `Value::From(article)` and `Value::From(vector_of_them)` work.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "date/date.h"
#include "errors/errors.h"

namespace tmpl {

class Map;
class RecordType;
namespace detail {
enum class TypeTag : uint8_t;  // the Go type an integer or float shows
struct ShapeNode;
struct ValueAccess;
class SetState;
struct SetAccess;
}  // namespace detail

// What a Value holds.
enum class Kind : uint8_t {
  kNil,      // Go's nil: an action prints "<no value>" in text, nothing in HTML
  kMissing,  // a key the map lacks: the same, but .Field on it gives kMissing again
  kBool,
  kInt,      // int64_t; Go type int from Value::Int, the C++ type's from Value::From (int64_t: int64)
  kFloat,    // double
  kString,   // text, escaped for its context in HTML output
  kHtml,     // trusted HTML text, inserted unchanged where HTML is expected
  kTime,     // date::Time, with the methods of Go's time.Time
  kList,     // a sequence (a view over a std::vector<T>)
  kMap,      // a tmpl::Map: text keys, ranged in sorted key order
  kRecord,   // an application type with registered named fields
};

// Specialise for an application type to make it a record: `kName` is the
// type name errors show, `Describe` lists the fields.
template <class T>
struct RecordTraits;
template <class T>
concept Recordable = requires { RecordTraits<T>::kName; };

// A copyable 32-byte handle. Texts, times, lists, maps and records are
// referenced, not owned.
class Value final {
 public:
  constexpr Value() = default;  // nil
  static constexpr Value Nil() { return Value(); }
  static constexpr Value Missing() { return Value(Kind::kMissing); }
  static constexpr Value Bool(bool b) { return Value(Kind::kBool, b ? 1 : 0); }
  static constexpr Value Int(int64_t i) { return Value(Kind::kInt, i); }
  static constexpr Value Float(double f);
  static constexpr Value String(std::string_view s);  // escaped when rendered as HTML
  static constexpr Value Html(std::string_view s);    // trusted HTML
  static Value Time(const date::Time& t);
  static Value OfMap(const Map& m);
  template <class T>
  static Value List(const std::vector<T>& items);
  template <Recordable T>
  static Value Record(const T& record);
  // The natural Value of bool, integers, floating point, std::string /
  // std::string_view / const char*, date::Time, Map, std::vector<T> of these,
  // registered records, pointers to these (nil when null), and Value.
  template <class T>
  static Value From(const T& x);

  constexpr Kind kind() const { return kind_; }
  // Each accessor is valid only for its kinds.
  constexpr bool AsBool() const { return i_ != 0; }       // kBool
  constexpr int64_t AsInt() const { return i_; }          // kInt
  constexpr double AsFloat() const { return f_; }         // kFloat
  std::string_view AsString() const;                      // kString, kHtml
  const date::Time& AsTime() const;                       // kTime
  const Map& AsMap() const;                               // kMap
  size_t ListSize() const { return n_; }                  // kList
  Value ListAt(size_t i) const;                           // kList, i < size
  const RecordType& AsRecordType() const;                 // kRecord
  Value RecordField(size_t index) const;                  // kRecord: field `index` of its type

 private:
  friend struct detail::ValueAccess;
  explicit constexpr Value(Kind k, int64_t i = 0) : kind_(k), i_(i) {}

  Kind kind_ = Kind::kNil;
  detail::TypeTag tag_{};
  uint32_t spare_ = 0;  // lists: capacity beyond the length, for re-slicing
  union {
    int64_t i_ = 0;
    double f_;
    const void* p_;
  };
  size_t n_ = 0;
  const void* ops_ = nullptr;
};

// Page data: text keys mapped to values, kept sorted byte-wise by key (the
// order range visits them, as Go does for maps). Owns its keys and the texts
// given to SetText; values set with Set refer to the caller's data.
// Move-only: Values taken from it stay valid while it lives.
class Map final {
 public:
  Map() = default;
  Map(Map&&) noexcept = default;
  Map& operator=(Map&&) noexcept = default;

  void Set(std::string_view key, Value value);         // replaces an earlier value
  void SetText(std::string_view key, std::string text);  // the map keeps the text
  const Value* Find(std::string_view key) const;       // null when absent
  size_t size() const { return entries_.size(); }
  std::string_view KeyAt(size_t i) const { return entries_[i].first; }
  const Value& ValueAt(size_t i) const { return entries_[i].second; }

 private:
  std::vector<std::pair<std::string, Value>> entries_;
  std::deque<std::string> texts_;  // deque: elements never move
};

// Collects the fields of record type T in RecordTraits<T>::Describe.
template <class T>
class RecordBuilder final {
 public:
  template <class M>
  void Field(std::string_view name, M T::*member);  // read with Value::From
  template <class M>
  void Html(std::string_view name, M T::*member);   // text holding trusted HTML

  explicit RecordBuilder(RecordType& type) : type_(type) {}

 private:
  RecordType& type_;
};

// Where a rendering writes its output. A returned error stops the rendering
// and becomes Execute's result.
class Writer {
 public:
  virtual ~Writer() = default;
  virtual errors::Error Write(std::string_view bytes) = 0;
};

// A Writer that collects the output in a string.
class StringWriter final : public Writer {
 public:
  errors::Error Write(std::string_view bytes) override;
  std::string text;
};

// What page data may hold, for questions asked of a template set before
// rendering (Set::MayReadField): the kinds of its values, the keys of its
// maps, the elements of its lists.
class Shape final {
 public:
  static Shape Plain();     // nil, bool, numbers, text, HTML, times
  static Shape Anything();  // not known: may hold any record
  template <Recordable T>
  static Shape Record();
  static Shape ListOf(const Shape& element);
  // A Map holding these keys and no others.
  static Shape MapOf(const std::vector<std::pair<std::string, Shape>>& entries);

 private:
  friend struct detail::SetAccess;
  static Shape OfRecord(const RecordType& type);
  explicit Shape(std::shared_ptr<const detail::ShapeNode> node) : node_(std::move(node)) {}
  std::shared_ptr<const detail::ShapeNode> node_;
};

// A set of named templates, parsed once, escaped for HTML, then rendered
// concurrently. A default-constructed Set is empty: every Execute fails.
class Set final {
 public:
  Set();
  ~Set();
  Set(Set&&) noexcept;
  Set& operator=(Set&&) noexcept;

  // Parses the files, in order, into one set (Go's ParseFiles): each file is
  // a template named after its base name, and each {{define}} joins the set;
  // a later definition of a name replaces an earlier one unless its body is
  // only white space and comments. All or nothing: an empty list, a file
  // that cannot be read or one that does not parse gives an error and an
  // empty set.
  static errors::Result<Set> ParseFiles(const std::vector<std::string>& paths);
  // The same for (name, text) pairs, each standing for one file.
  static errors::Result<Set> Parse(const std::vector<std::pair<std::string, std::string>>& sources);

  // Renders template `name` with `data` into `out`, in chunks of about
  // 16 KiB. Returns the escaping error (the same on every call for that
  // template), an execution error, a Writer error, or for a name not in the
  // set `html/template: "NAME" is undefined`. On an error, output not yet
  // handed to `out` is dropped (small pages: all of it). Thread-safe; the
  // first rendering of each name settles its escaping. `out` is only called
  // on the calling thread, however deep the templates nest.
  errors::Error Execute(Writer& out, std::string_view name, const Value& data) const;
  errors::Result<std::string> ExecuteToString(std::string_view name, const Value& data) const;

  // Whether rendering `name` with data of shape `data` may read field
  // `field` of a record of type T: by naming it, or by printing, formatting,
  // comparing or calling with a value that may hold such a record. Errs
  // towards yes: a no is certain for every value of that shape, a yes only
  // possible. False for a name not in the set. Safe beside renderings.
  template <Recordable T>
  bool MayReadField(std::string_view name, const Shape& data, std::string_view field) const;

  bool Defined(std::string_view name) const;
  std::vector<std::string> Names() const;  // sorted

  // Where the definition of `name` in effect was parsed: the position of its
  // file in the list given to Parse or ParseFiles, and the line its body
  // starts on. Empty for a name that was not parsed. For tools that inspect
  // a set; not to be called while other threads render it.
  struct Origin {
    size_t file = 0;
    int line = 0;
  };
  std::optional<Origin> OriginOf(std::string_view name) const;

 private:
  friend struct detail::SetAccess;
  explicit Set(std::unique_ptr<detail::SetState> state);
  bool MayReadRecordField(std::string_view name, const Shape& data, const RecordType& type,
                          std::string_view field) const;
  std::unique_ptr<detail::SetState> state_;
};

}  // namespace tmpl

// The definitions of the inline and template members above.
#include "tmpl/detail/value.h"  // IWYU pragma: export
