// Errors as values. An operation that can fail returns its result together
// with an `Error`; the caller looks at the error first and passes it up
// unchanged. A result may carry a partial value beside an error (a listing
// that broke off returns the rows read before the failure).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace errors {

// An error message, or nothing. Converts to true when there is an error.
// Returning one and ignoring it is a compile-time warning: an unread error is
// a failure reported as nothing.
class [[nodiscard]] Error {
 public:
  Error() = default;
  static Error New(std::string text) { return Error(std::move(text)); }

  explicit operator bool() const { return text_.has_value(); }
  // The message; empty when there is no error.
  const std::string& Text() const {
    static const std::string kNone;
    return text_ ? *text_ : kNone;
  }

  friend bool operator==(const Error&, const Error&) = default;

 private:
  explicit Error(std::string text) : text_(std::move(text)) {}
  std::optional<std::string> text_;
};

// A value together with the error of the operation that produced it.
// Usable with structured bindings: `auto [rows, err] = Query(...);`.
template <class T>
struct [[nodiscard]] Result {
  T value{};
  Error error;
};

}  // namespace errors
