// The implementation half of tmpl.h: how a Value refers to lists and
// records, the Go type names values show, and the engine's access to the
// parts of a Value the contract keeps private.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "tmpl/tmpl.h"

namespace tmpl {

namespace detail {
// The Go type a value shows in error texts and in printf's %T ("int64",
// "string"...). Only integers and floats have tags more specific than the
// Kind; kNone (0) is what every other value carries.
enum class TypeTag : uint8_t {
  kNone,
  kInt,      // Go int: template literals, len, method results
  kInt8,
  kInt16,
  kInt32,    // also character literals ('a')
  kInt64,
  kUint8,
  kUint16,
  kUint32,
  kUint64,
  kMonth,    // time.Month: prints its English name
  kFloat32,
  kWeekday,  // time.Weekday: prints its English name
  kDuration, // time.Duration
};

// Element access of a list: one instance per element type.
struct ListOps {
  Value (*at)(const void* data, size_t index);
  const void* (*advance)(const void* data, size_t count);  // &data[count]
  std::string (*elem_type)();  // Go-style element type name, for errors
};

template <class T>
struct IsVector : std::false_type {};
template <class T, class A>
struct IsVector<std::vector<T, A>> : std::true_type {};
}  // namespace detail

// The registered fields of a record type: names, in declaration order, and
// how to read each from an object. Built once per type by RecordTypeOf<T>().
class RecordType final {
 public:
  struct Field {
    std::string name;
    Value (*get)(const void* record, const Field& field);
    alignas(std::max_align_t) unsigned char member[16];  // the member pointer
    // Whether the field's values are plain (bool, number, text, time), so
    // that no record, list or map can be reached through it.
    bool plain = false;
  };

  explicit RecordType(std::string_view name);
  void Add(Field field) { fields_.push_back(std::move(field)); }

  std::string_view name() const { return name_; }
  size_t size() const { return fields_.size(); }
  const Field& field(size_t i) const { return fields_[i]; }
  // Index of the field called `name`, or -1.
  int Find(std::string_view name) const;
  // A number unique to this type in the process (never 0), for caches.
  uint32_t id() const { return id_; }

 private:
  std::string name_;
  std::vector<Field> fields_;
  uint32_t id_;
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
const void* ListAdvance(const void* data, size_t count) {
  return static_cast<const T*>(data) + count;
}

template <class T>
inline constexpr ListOps kListOps{&ListAt<T>, &ListAdvance<T>, &GoTypeName<T>};

// What the engine reads and makes of a Value beyond its public interface.
struct ValueAccess final {
  static constexpr TypeTag Tag(const Value& v) { return v.tag_; }
  static constexpr Value WithTag(Value v, TypeTag tag) {
    v.tag_ = tag;
    return v;
  }
  static std::string ListElemType(const Value& v) {
    return static_cast<const ListOps*>(v.ops_)->elem_type();
  }
  // Elements [from, to) of a list, sharing its storage; elements up to
  // `cap_end` (>= to, at most ListCap) stay reachable by slicing the result
  // again, as the capacity of a Go slice does.
  static Value SubList(const Value& list, size_t from, size_t to, size_t cap_end) {
    Value v = list;
    v.p_ = static_cast<const ListOps*>(list.ops_)->advance(list.p_, from);
    v.n_ = to - from;
    const size_t extra = cap_end - to;
    v.spare_ = extra > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(extra);
    return v;
  }
  // The length of a list and the elements past it a slicing may reach.
  static size_t ListCap(const Value& list) { return list.n_ + list.spare_; }
  static const void* RecordData(const Value& v) { return v.p_; }
};

// A Value of Go integer type `tag` (int, uint8, time.Month...).
constexpr Value TypedInt(int64_t i, TypeTag tag) { return ValueAccess::WithTag(Value::Int(i), tag); }
constexpr TypeTag TagOf(const Value& v) { return ValueAccess::Tag(v); }
// Whether v is an integer of a Go type that prints as a name (time.Month,
// time.Weekday).
constexpr bool IsNamedInt(const Value& v) {
  return v.kind() == Kind::kInt && (TagOf(v) == TypeTag::kMonth || TagOf(v) == TypeTag::kWeekday);
}

}  // namespace detail

constexpr Value Value::Float(double f) {
  Value v(Kind::kFloat);
  v.f_ = f;
  return v;
}

constexpr Value Value::String(std::string_view s) {
  Value v(Kind::kString);
  v.p_ = s.data();
  v.n_ = s.size();
  return v;
}

constexpr Value Value::Html(std::string_view s) {
  Value v = String(s);
  v.kind_ = Kind::kHtml;
  return v;
}

inline Value Value::Time(const date::Time& t) {
  Value v(Kind::kTime);
  v.p_ = &t;
  return v;
}

inline Value Value::OfMap(const Map& m) {
  Value v(Kind::kMap);
  v.p_ = &m;
  return v;
}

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
    return detail::TypedInt(static_cast<int64_t>(x), detail::IntTag<T>());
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

inline std::string_view Value::AsString() const { return {static_cast<const char*>(p_), n_}; }
inline const date::Time& Value::AsTime() const { return *static_cast<const date::Time*>(p_); }
inline const Map& Value::AsMap() const { return *static_cast<const Map*>(p_); }
inline Value Value::ListAt(size_t i) const { return static_cast<const detail::ListOps*>(ops_)->at(p_, i); }
inline const RecordType& Value::AsRecordType() const { return *static_cast<const RecordType*>(ops_); }

inline Value Value::RecordField(size_t index) const {
  const RecordType::Field& f = AsRecordType().field(index);
  return f.get(p_, f);
}

namespace detail {
template <class T, class M>
M T::*MemberOf(const RecordType::Field& f) {
  M T::*member;
  std::memcpy(&member, f.member, sizeof member);
  return member;
}
template <class T, class M>
Value GetField(const void* record, const RecordType::Field& f) {
  return Value::From(static_cast<const T*>(record)->*MemberOf<T, M>(f));
}
template <class T, class M>
Value GetHtml(const void* record, const RecordType::Field& f) {
  return Value::Html(std::string_view(static_cast<const T*>(record)->*MemberOf<T, M>(f)));
}
template <class M>
constexpr bool IsPlain() {
  return std::is_integral_v<M> || std::is_floating_point_v<M> ||
         std::is_convertible_v<const M&, std::string_view> || std::is_same_v<M, date::Time>;
}
template <class T, class M>
RecordType::Field MakeField(std::string_view name, M T::*member,
                            Value (*get)(const void*, const RecordType::Field&)) {
  static_assert(sizeof member <= sizeof(RecordType::Field::member));
  RecordType::Field f{std::string(name), get, {}, IsPlain<M>()};
  std::memcpy(f.member, &member, sizeof member);
  return f;
}
}  // namespace detail

template <class T>
template <class M>
void RecordBuilder<T>::Field(std::string_view name, M T::*member) {
  type_.Add(detail::MakeField(name, member, &detail::GetField<T, M>));
}

template <class T>
template <class M>
void RecordBuilder<T>::Html(std::string_view name, M T::*member) {
  static_assert(std::is_convertible_v<const M&, std::string_view>, "a trusted HTML field must be text");
  type_.Add(detail::MakeField(name, member, &detail::GetHtml<T, M>));
}

template <Recordable T>
Shape Shape::Record() {
  return OfRecord(RecordTypeOf<T>());
}

template <Recordable T>
bool Set::MayReadField(std::string_view name, const Shape& data, std::string_view field) const {
  return MayReadRecordField(name, data, RecordTypeOf<T>(), field);
}

inline errors::Error StringWriter::Write(std::string_view bytes) {
  text.append(bytes);
  return {};
}

}  // namespace tmpl
