// The lexer: splits template text into tokens. Iterative, one token at a
// time; an error token ends the stream.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tmpl::detail {

enum class Tok : uint8_t {
  kError,       // value is the message
  kEof,
  kText,        // plain text outside actions
  kLeftDelim,   // {{ (trim markers already applied)
  kRightDelim,  // }}
  kSpace,       // run of spaces inside an action
  kIdentifier,  // function name
  kField,       // .Name
  kVariable,    // $name or $
  kDot,         // .
  kBool,        // true, false
  kNumber,
  kString,      // "quoted"
  kRawString,   // `raw`
  kCharConst,   // 'c'
  kChar,        // other single punctuation such as ','
  kPipe,        // |
  kDeclare,     // :=
  kAssign,      // =
  kLeftParen,
  kRightParen,
  // Keywords:
  kBlock, kBreak, kContinue, kDefine, kElse, kEnd, kIf, kNil, kRange,
  kTemplate, kWith,
};

struct Token {
  Tok type = Tok::kEof;
  size_t pos = 0;   // byte offset in the input
  int line = 1;     // line of the token's start
  std::string_view value;
  std::string error;  // for kError
};

class Lexer final {
 public:
  explicit Lexer(std::string_view input) : in_(input) {}
  // The next token; after kEof or kError, kEof forever.
  Token Next();

 private:
  enum class State : uint8_t { kText, kInsideAction, kDone };

  Token LexText();
  Token LexInsideAction();
  Token LexLeftDelim();
  Token Emit(Tok type, size_t start, size_t end);
  Token Error(std::string message);
  void Advance(size_t to);  // moves pos_ to `to`, counting lines

  std::string_view in_;
  size_t pos_ = 0;
  int line_ = 1;
  State state_ = State::kText;
  int paren_depth_ = 0;
  bool pending_left_delim_ = false;
  bool trim_next_text_ = false;
};

}  // namespace tmpl::detail
