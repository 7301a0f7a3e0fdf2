// A template engine for HTML pages: the Go text/template action language
// ({{.Field}}, pipelines, if/range/with, define/template/block, built-in
// functions, printf) with html/template's contextual auto-escaping, so
// template files written for Go render the same bytes here.
//
// Usage: parse the template files once into a `Set`, then render named
// templates from any number of threads with `Set::Execute`, handing the page
// data as a `Value`. Values are small non-owning handles over the
// application's own data (maps, vectors, registered record types, text,
// numbers, times); the data must outlive the Execute call. Nothing is copied
// to pass page data.
//
// Records: an application type becomes a record by specialising
// `tmpl::RecordTraits`:
//
//   template <> struct tmpl::RecordTraits<model::DisplayArticle> {
//     static constexpr std::string_view kName = "model.DisplayArticle";
//     static void Describe(tmpl::RecordBuilder<model::DisplayArticle>& b) {
//       b.Field("ID", &model::DisplayArticle::ID);
//       b.Html("Content", &model::DisplayArticle::Content);  // trusted HTML
//     }
//   };
//
// after which `tmpl::Value::From(article)` and `Value::From(vector_of_them)`
// work. The field list is built once, on first use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "date/date.h"
#include "errors/errors.h"

namespace tmpl {

class Map;
class RecordType;
class Value;

// What a Value holds.
enum class Kind : uint8_t {
  kNil,       // Go's nil: an action prints "<no value>" in text, nothing in HTML
  kMissing,   // a key the map lacks: the same, but .Field on it gives kMissing again
  kBool,
  kInt,       // signed 64-bit integer (time.Month is an Int with IsMonth())
  kFloat,     // double
  kString,    // text, escaped for its context in HTML output
  kHtml,      // trusted HTML text, inserted unchanged where HTML is expected
  kTime,      // date::Time, with methods Format Year Month Day Hour Minute Second Unix
  kList,      // a sequence (a view over a std::vector<T>)
  kMap,       // a tmpl::Map: text keys, ranged in sorted key order
  kRecord,    // an application type with registered named fields
};

namespace detail {
// The Go type a value shows in error texts and in printf's %T ("int64",
// "string"...). Only the tags of integers are more specific than the Kind.
enum class TypeTag : uint8_t {
  kNone,
  kInt,     // Go int: template literals, len, method results
  kInt8,
  kInt16,
  kInt32,   // also character literals ('a')
  kInt64,
  kUint8,
  kUint16,
  kUint32,
  kUint64,
  kMonth,   // time.Month: prints its English name
  kFloat32,
};

// Element access of a list: one instance per element type.
struct ListOps {
  Value (*at)(const void* data, size_t index);
  std::string (*elem_type)();  // Go-style element type name, for errors
};

template <class T>
struct IsVector : std::false_type {};
template <class T, class A>
struct IsVector<std::vector<T, A>> : std::true_type {};
}  // namespace detail

// Specialise for an application type to make it a record (see the top of
// this file): `kName` is the type name errors show, `Describe` lists fields.
template <class T>
struct RecordTraits;

template <class T>
concept Recordable = requires { RecordTraits<T>::kName; };

// A small copyable handle (32 bytes) over a value. Strings, times, lists,
// maps and records are referenced, not owned.
class Value final {
 public:
  constexpr Value() = default;  // nil

  static constexpr Value Nil() { return Value(); }
  static constexpr Value Missing() { return Value(Kind::kMissing); }
  static constexpr Value Bool(bool b) {
    Value v(Kind::kBool);
    v.i_ = b ? 1 : 0;
    return v;
  }
  static constexpr Value Int(int64_t i,
                             detail::TypeTag tag = detail::TypeTag::kInt64) {
    Value v(Kind::kInt);
    v.i_ = i;
    v.tag_ = tag;
    return v;
  }
  static constexpr Value Float(double f) {
    Value v(Kind::kFloat);
    v.f_ = f;
    return v;
  }
  // Text; escaped for its context when rendered as HTML.
  static constexpr Value String(std::string_view s) {
    Value v(Kind::kString);
    v.p_ = s.data();
    v.n_ = s.size();
    return v;
  }
  // Trusted HTML, inserted unchanged where HTML is expected.
  static constexpr Value Html(std::string_view s) {
    Value v = String(s);
    v.kind_ = Kind::kHtml;
    return v;
  }
  static Value Time(const date::Time& t) {
    Value v(Kind::kTime);
    v.p_ = &t;
    return v;
  }
  static Value OfMap(const Map& m) {
    Value v(Kind::kMap);
    v.p_ = &m;
    return v;
  }
  template <class T>
  static Value List(const std::vector<T>& items);
  template <Recordable T>
  static Value Record(const T& record);

  // The natural Value of a C++ value: bool, integers, floating point,
  // std::string / std::string_view / const char*, date::Time, Map,
  // std::vector<T> of any of these, registered records, pointers to any of
  // these (nil when null), and Value itself.
  template <class T>
  static Value From(const T& x);

  constexpr Kind kind() const { return kind_; }
  constexpr detail::TypeTag tag() const { return tag_; }
  constexpr bool IsMonth() const { return tag_ == detail::TypeTag::kMonth; }

  // Accessors; each is valid only for its kinds.
  constexpr bool AsBool() const { return i_ != 0; }            // kBool
  constexpr int64_t AsInt() const { return i_; }               // kInt
  constexpr double AsFloat() const { return f_; }              // kFloat
  std::string_view AsString() const {                          // kString, kHtml
    return {static_cast<const char*>(p_), n_};
  }
  const date::Time& AsTime() const {                           // kTime
    return *static_cast<const date::Time*>(p_);
  }
  const Map& AsMap() const { return *static_cast<const Map*>(p_); }  // kMap
  size_t ListSize() const { return n_; }                       // kList
  Value ListAt(size_t i) const {                               // kList, i < size
    return static_cast<const detail::ListOps*>(ops_)->at(p_, i);
  }
  std::string ListElemType() const {                           // kList
    return static_cast<const detail::ListOps*>(ops_)->elem_type();
  }
  const RecordType& AsRecordType() const {                     // kRecord
    return *static_cast<const RecordType*>(ops_);
  }
  const void* RecordData() const { return p_; }                // kRecord
  // Field `index` of the record's type (see RecordType::Find).
  Value RecordField(size_t index) const;                       // kRecord

 private:
  explicit constexpr Value(Kind k) : kind_(k) {}

  Kind kind_ = Kind::kNil;
  detail::TypeTag tag_ = detail::TypeTag::kNone;
  union {
    int64_t i_ = 0;
    double f_;
    const void* p_;
  };
  size_t n_ = 0;
  const void* ops_ = nullptr;
};

// Page data: text keys mapped to values, kept in key order (range visits
// keys sorted byte-wise, as Go does for maps). Owns its keys and the texts
// given to SetText; values set with Set refer to the caller's data. Move-only:
// Values taken from it stay valid while it lives.
class Map final {
 public:
  Map() = default;
  Map(Map&&) noexcept = default;
  Map& operator=(Map&&) noexcept = default;
  Map(const Map&) = delete;
  Map& operator=(const Map&) = delete;

  // Sets `key` to `value`, replacing an earlier value.
  void Set(std::string_view key, Value value);
  // Sets `key` to a text the map keeps a copy of.
  void SetText(std::string_view key, std::string text);

  // The value of `key`, or null when the map lacks it.
  const Value* Find(std::string_view key) const;
  size_t size() const { return entries_.size(); }
  // Entries in sorted key order.
  std::string_view KeyAt(size_t i) const { return entries_[i].first; }
  const Value& ValueAt(size_t i) const { return entries_[i].second; }

 private:
  std::vector<std::pair<std::string, Value>> entries_;  // sorted by key
  std::deque<std::string> texts_;  // deque: elements never move
};

// The registered fields of a record type: names, in declaration order, and
// how to read each from an object. Built once per type by RecordTypeOf<T>().
class RecordType final {
 public:
  struct Field {
    std::string name;
    Value (*get)(const void* record, const Field& field);
    alignas(std::max_align_t) unsigned char member[16];  // the member pointer
  };

  std::string_view name() const { return name_; }
  size_t size() const { return fields_.size(); }
  const Field& field(size_t i) const { return fields_[i]; }
  // Index of the field called `name`, or -1.
  int Find(std::string_view name) const;
  // A number unique to this type in the process (never 0), for caches.
  uint32_t id() const { return id_; }

  explicit RecordType(std::string_view name);
  void Add(Field field) { fields_.push_back(std::move(field)); }

 private:
  std::string name_;
  std::vector<Field> fields_;
  uint32_t id_;
};

// Collects the fields of record type T in RecordTraits<T>::Describe.
template <class T>
class RecordBuilder final {
 public:
  explicit RecordBuilder(RecordType& type) : type_(type) {}

  // A field read with Value::From of the member's type.
  template <class M>
  void Field(std::string_view name, M T::*member) {
    Add(name, member, &GetField<M>);
  }
  // A text field holding trusted HTML, inserted without escaping.
  template <class M>
  void Html(std::string_view name, M T::*member) {
    static_assert(std::is_convertible_v<const M&, std::string_view>,
                  "a trusted HTML field must be text");
    Add(name, member, &GetHtml<M>);
  }

 private:
  template <class M>
  static M T::*MemberOf(const RecordType::Field& f) {
    M T::*member;
    std::memcpy(&member, f.member, sizeof member);
    return member;
  }
  template <class M>
  static Value GetField(const void* record, const RecordType::Field& f) {
    return Value::From(static_cast<const T*>(record)->*MemberOf<M>(f));
  }
  template <class M>
  static Value GetHtml(const void* record, const RecordType::Field& f) {
    return Value::Html(
        std::string_view(static_cast<const T*>(record)->*MemberOf<M>(f)));
  }
  template <class M>
  void Add(std::string_view name, M T::*member,
           Value (*get)(const void*, const RecordType::Field&)) {
    static_assert(sizeof member <= sizeof(RecordType::Field::member));
    RecordType::Field f{std::string(name), get, {}};
    std::memcpy(f.member, &member, sizeof member);
    type_.Add(std::move(f));
  }

  RecordType& type_;
};

// The field table of record type T, built on first use (thread-safe).
template <Recordable T>
const RecordType& RecordTypeOf() {
  static const RecordType* const type = [] {
    auto* t = new RecordType(RecordTraits<T>::kName);  // lives for the process
    RecordBuilder<T> builder(*t);
    RecordTraits<T>::Describe(builder);
    return t;
  }();
  return *type;
}

// Where a rendering writes its output. A returned error stops the rendering
// and becomes Execute's result.
class Writer {
 public:
  virtual ~Writer() = default;
  virtual errors::Error Write(std::string_view bytes) = 0;
};

// A Writer that collects the output in a string (for tests and small pages).
class StringWriter final : public Writer {
 public:
  errors::Error Write(std::string_view bytes) override {
    text.append(bytes);
    return {};
  }
  std::string text;
};

namespace detail {
class SetState;
}

// Whether a Set escapes its output for HTML (html/template) or renders the
// template text as it is (text/template; for tests and plain text).
enum class Mode : uint8_t { kHtml, kText };

// A set of named templates, parsed once and then rendered concurrently.
// A default-constructed Set is empty: every Execute fails as undefined.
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
  static errors::Result<Set> ParseFiles(const std::vector<std::string>& paths,
                                        Mode mode = Mode::kHtml);
  // The same for (name, text) pairs, each standing for one file.
  static errors::Result<Set> Parse(
      const std::vector<std::pair<std::string, std::string>>& sources,
      Mode mode = Mode::kHtml);

  // Renders template `name` with `data` into `out`, streaming the output in
  // chunks of about 16 KiB. Returns the escaping error (the same one on every
  // call for that template), an execution error, a Writer error, or for a
  // name not in the set `html/template: "NAME" is undefined`. On an error,
  // output not yet handed to `out` is dropped (small pages: all of it).
  // Thread-safe; the first rendering of each name settles its escaping.
  // Deeply nested templates use up to 4 MiB of the calling thread's stack.
  errors::Error Execute(Writer& out, std::string_view name,
                        const Value& data) const;
  // Execute into a string.
  errors::Result<std::string> ExecuteToString(std::string_view name,
                                              const Value& data) const;

  // Whether a template of that name was parsed.
  bool Defined(std::string_view name) const;
  // The names of the parsed templates, sorted.
  std::vector<std::string> Names() const;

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
  explicit Set(std::unique_ptr<detail::SetState> state);
  std::unique_ptr<detail::SetState> state_;
};

// ---- implementation of the templates above ----

namespace detail {
template <class T>
constexpr TypeTag IntTag() {
  if constexpr (std::is_signed_v<T>) {
    if constexpr (sizeof(T) == 1) return TypeTag::kInt8;
    if constexpr (sizeof(T) == 2) return TypeTag::kInt16;
    if constexpr (std::is_same_v<T, int>) return TypeTag::kInt;
    if constexpr (sizeof(T) == 4) return TypeTag::kInt32;
    return TypeTag::kInt64;
  } else {
    if constexpr (sizeof(T) == 1) return TypeTag::kUint8;
    if constexpr (sizeof(T) == 2) return TypeTag::kUint16;
    if constexpr (sizeof(T) == 4) return TypeTag::kUint32;
    return TypeTag::kUint64;
  }
}

template <class T>
std::string GoTypeName() {
  if constexpr (std::is_same_v<T, Value>) return "interface {}";
  else if constexpr (std::is_same_v<T, bool>) return "bool";
  else if constexpr (std::is_integral_v<T>) {
    constexpr std::string_view kNames[] = {
        "",      "int",    "int8",   "int16",  "int32", "int64",
        "uint8", "uint16", "uint32", "uint64", "",      ""};
    return std::string(kNames[static_cast<int>(IntTag<T>())]);
  } else if constexpr (std::is_same_v<T, float>) return "float32";
  else if constexpr (std::is_floating_point_v<T>) return "float64";
  else if constexpr (std::is_convertible_v<const T&, std::string_view>) return "string";
  else if constexpr (std::is_same_v<T, date::Time>) return "time.Time";
  else if constexpr (std::is_same_v<T, Map>) return "map[string]interface {}";
  else if constexpr (IsVector<T>::value) return std::string("[]").append(GoTypeName<typename T::value_type>());
  else if constexpr (Recordable<T>) return std::string(RecordTraits<T>::kName);
  else if constexpr (std::is_pointer_v<T>) {
    return std::string("*").append(GoTypeName<std::remove_cv_t<std::remove_pointer_t<T>>>());
  }
  else return "?";
}

template <class T>
Value ListAt(const void* data, size_t index) {
  return Value::From(static_cast<const T*>(data)[index]);
}

template <class T>
inline constexpr ListOps kListOps{&ListAt<T>, &GoTypeName<T>};
}  // namespace detail

template <class T>
Value Value::List(const std::vector<T>& items) {
  static_assert(!std::is_same_v<T, bool>, "std::vector<bool> has no element storage");
  Value v(Kind::kList);
  v.p_ = items.data();
  v.n_ = items.size();
  v.ops_ = &detail::kListOps<T>;
  return v;
}

template <Recordable T>
Value Value::Record(const T& record) {
  Value v(Kind::kRecord);
  v.p_ = &record;
  v.ops_ = &RecordTypeOf<T>();
  return v;
}

template <class T>
Value Value::From(const T& x) {
  if constexpr (std::is_same_v<T, Value>) {
    return x;
  } else if constexpr (std::is_same_v<T, bool>) {
    return Bool(x);
  } else if constexpr (std::is_integral_v<T>) {
    return Int(static_cast<int64_t>(x), detail::IntTag<T>());
  } else if constexpr (std::is_floating_point_v<T>) {
    Value v = Float(static_cast<double>(x));
    if constexpr (std::is_same_v<T, float>) v.tag_ = detail::TypeTag::kFloat32;
    return v;
  } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    return String(std::string_view(x));
  } else if constexpr (std::is_same_v<T, date::Time>) {
    return Time(x);
  } else if constexpr (std::is_same_v<T, Map>) {
    return OfMap(x);
  } else if constexpr (detail::IsVector<T>::value) {
    return List(x);
  } else if constexpr (Recordable<T>) {
    return Record(x);
  } else if constexpr (std::is_pointer_v<T>) {
    if (x == nullptr) return Nil();
    return From(*x);
  } else {
    static_assert(sizeof(T) == 0, "no tmpl::Value for this type");
  }
}

inline Value Value::RecordField(size_t index) const {
  const RecordType::Field& f = AsRecordType().field(index);
  return f.get(p_, f);
}

}  // namespace tmpl
