/*
 * Splits template source into tokens on demand, one for each call of Next. A small state machine
 * switches between plain text and the inside of an action, and ends in a done state that yields
 * kEof from then on. Token values are slices of the input, and Advance moves the position and the
 * line count together. Trimming white space beside "{{- " and " -}}" and dropping comments happen
 * here, so neither shows up as a token. An error is returned as a token and ends the lexing.
 */
#include "tmpl/detail/parse/lex.h"

#include <algorithm>
#include <cstdio>

namespace tmpl::detail {
namespace {

constexpr std::string_view kLeftDelim = "{{";
constexpr std::string_view kRightDelim = "}}";
constexpr std::string_view kCommentOpen = "/*";
constexpr std::string_view kCommentClose = "*/";

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
// Letters, digits and '_'; any non-ASCII byte counts as a letter.
bool IsAlphaNumeric(char c) {
  // Plain char may be signed, in which case bytes from 0x80 up would compare as negative.
  auto u = static_cast<unsigned char>(c);
  return c == '_' || IsDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || u >= 0x80;
}

// The space is required so that `{{-3}}` is the number -3, not a trim marker. The argument starts
// just after "{{"; the right-hand check starts at the space before '-'.
bool HasLeftTrimMarker(std::string_view s) { return s.size() >= 2 && s[0] == '-' && IsSpace(s[1]); }
bool HasRightTrimMarker(std::string_view s) { return s.size() >= 2 && IsSpace(s[0]) && s[1] == '-'; }

// Go's %#U of a byte taken as a rune: U+0023 '#'.
std::string QuoteRune(unsigned char c) {
  char buf[32];
  // Control and non-ASCII bytes are shown by code alone, as in U+0001.
  if (c >= 0x20 && c < 0x7f) {
    std::snprintf(buf, sizeof buf, "U+%04X '%c'", c, c);
  } else {
    std::snprintf(buf, sizeof buf, "U+%04X", c);
  }
  return buf;
}

struct Keyword {
  std::string_view word;
  Tok tok;
};
// Compared with whole words only, so `ending` stays an identifier. true and false share a token
// type and are told apart by the token's value.
constexpr Keyword kKeywords[] = {
    {"block", Tok::kBlock}, {"break", Tok::kBreak}, {"continue", Tok::kContinue},
    {"define", Tok::kDefine}, {"else", Tok::kElse}, {"end", Tok::kEnd},
    {"if", Tok::kIf}, {"nil", Tok::kNil}, {"range", Tok::kRange},
    {"template", Tok::kTemplate}, {"with", Tok::kWith},
    {"true", Tok::kBool}, {"false", Tok::kBool},
};

}  // namespace

// `to` must not lie before the current position: the newlines in between are added to the line
// count, so moving back would break it.
void Lexer::Advance(size_t to) {
  line_ += static_cast<int>(std::count(in_.begin() + pos_, in_.begin() + to, '\n'));
  pos_ = to;
}

// The line is read before advancing, so a token that spans lines carries the line it starts on.
// This holds because callers pass the current position as `start`.
Token Lexer::Emit(Tok type, size_t start, size_t end) {
  Token t;
  t.type = type;
  t.pos = start;
  t.line = line_;
  t.value = in_.substr(start, end - start);
  Advance(end);
  return t;
}

// Reports the current position, so a caller that wants to point further on advances first. The
// next call of Next gives kEof.
Token Lexer::Error(std::string message) {
  Token t;
  t.type = Tok::kError;
  t.pos = pos_;
  t.line = line_;
  t.error = std::move(message);
  state_ = State::kDone;
  return t;
}

Token Lexer::Next() {
  switch (state_) {
    case State::kText:
      // LexText found text before a "{{" and returned that first; the delimiter is handled now.
      if (pending_left_delim_) {
        pending_left_delim_ = false;
        Token t = LexLeftDelim();
        if (t.type != Tok::kEof) return t;  // kEof: it was a comment
      }
      return LexText();
    case State::kInsideAction:
      return LexInsideAction();
    case State::kDone:
      break;
  }
  Token eof;
  eof.type = Tok::kEof;
  eof.pos = in_.size();
  eof.line = line_;
  return eof;
}

Token Lexer::LexText() {
  // Comments produce no token, so loop until something does.
  while (true) {
    // Set by a preceding " -}}", from an action or a comment; white space is dropped before
    // looking for text, so a wholly blank stretch gives no token.
    if (trim_next_text_) {
      trim_next_text_ = false;
      size_t p = pos_;
      while (p < in_.size() && IsSpace(in_[p])) ++p;
      Advance(p);
    }
    size_t delim = in_.find(kLeftDelim, pos_);
    if (delim == std::string_view::npos) {
      if (pos_ < in_.size()) {
        Token t = Emit(Tok::kText, pos_, in_.size());
        state_ = State::kDone;
        return t;
      }
      // The state has to change before the call, or Next would come straight back here.
      state_ = State::kDone;
      return Next();
    }
    size_t text_end = delim;
    // For `a  {{- b}}` the delimiter is at 3 and text_end moves back to 1, so the text is "a". It
    // stops at pos_, so it cannot run into what was already consumed.
    if (HasLeftTrimMarker(in_.substr(delim + kLeftDelim.size()))) {
      while (text_end > pos_ && IsSpace(in_[text_end - 1])) --text_end;
    }
    if (text_end > pos_) {
      Token t = Emit(Tok::kText, pos_, text_end);
      // Emit stopped at the trimmed end; this skips the dropped white space so that the position
      // is on "{{".
      Advance(delim);
      pending_left_delim_ = true;
      return t;
    }
    Advance(delim);
    Token t = LexLeftDelim();
    if (t.type != Tok::kEof) return t;  // kEof here means "a comment, go on"
  }
}

// At "{{": an action starts, or a comment is skipped (then returns kEof).
Token Lexer::LexLeftDelim() {
  size_t after = pos_ + kLeftDelim.size();
  if (HasLeftTrimMarker(in_.substr(after))) after += 2;
  // A comment must follow the delimiter or its trim marker directly. Elsewhere in an action '/' is
  // an ordinary kChar.
  if (in_.substr(after).starts_with(kCommentOpen)) {
    Advance(after);
    size_t close = in_.find(kCommentClose, pos_ + kCommentOpen.size());
    if (close == std::string_view::npos) return Error("unclosed comment");
    Advance(close + kCommentClose.size());
    std::string_view rest = in_.substr(pos_);
    if (HasRightTrimMarker(rest) && rest.substr(2).starts_with(kRightDelim)) {
      Advance(pos_ + 2 + kRightDelim.size());
      trim_next_text_ = true;
    } else if (rest.starts_with(kRightDelim)) {
      Advance(pos_ + kRightDelim.size());
    } else {
      return Error("comment ends before closing delimiter");
    }
    // A signal to the callers, Next and LexText, which both check for it and go on with the text.
    Token none;
    none.type = Tok::kEof;
    return none;
  }
  // The token is just "{{"; the trim marker is skipped by the Advance below.
  Token t = Emit(Tok::kLeftDelim, pos_, pos_ + kLeftDelim.size());
  Advance(after);
  state_ = State::kInsideAction;
  paren_depth_ = 0;
  return t;
}

Token Lexer::LexInsideAction() {
  std::string_view rest = in_.substr(pos_);
  // Tested before anything else, so the '-' of " -}}" is not taken for the start of a number.
  bool trim = HasRightTrimMarker(rest) && rest.substr(2).starts_with(kRightDelim);
  if (trim || rest.starts_with(kRightDelim)) {
    // Checked at the closing delimiter, while the depth still belongs to this action.
    if (paren_depth_ > 0) return Error("unclosed left paren");
    if (trim) Advance(pos_ + 2);
    Token t = Emit(Tok::kRightDelim, pos_, pos_ + kRightDelim.size());
    trim_next_text_ = trim;
    state_ = State::kText;
    return t;
  }
  if (rest.empty()) return Error("unclosed action");
  const size_t start = pos_;
  const char c = rest[0];
  // What may directly follow a field, variable or word. The end of input counts too, so the name
  // is emitted and the next call reports the unclosed action.
  auto at_terminator = [&](size_t p) {
    if (p >= in_.size()) return true;
    char r = in_[p];
    if (IsSpace(r) || r == '.' || r == ',' || r == '|' || r == ':' || r == ')' || r == '(') return true;
    return in_.substr(p).starts_with(kRightDelim);
  };
  if (IsSpace(c)) {
    size_t p = pos_;
    while (p < in_.size() && IsSpace(in_[p])) ++p;
    // A space right before "-}}" belongs to the trim marker.
    if (HasRightTrimMarker(in_.substr(p - 1)) && in_.substr(p + 1).starts_with(kRightDelim)) {
      // Leaves the last space for the marker: in `x  -}}` the first space becomes a kSpace, and
      // the next call sees " -}}" whole.
      --p;
      if (p == pos_) return LexInsideAction();
    }
    return Emit(Tok::kSpace, start, p);
  }
  switch (c) {
    case '=':
      return Emit(Tok::kAssign, start, start + 1);
    case ':':
      if (rest.size() < 2 || rest[1] != '=') return Error("expected :=");
      return Emit(Tok::kDeclare, start, start + 2);
    case '|':
      return Emit(Tok::kPipe, start, start + 1);
    case '"': {
      size_t p = start + 1;
      while (true) {
        if (p >= in_.size() || in_[p] == '\n') return Error("unterminated quoted string");
        // The character after a backslash is skipped, so \" does not close the string. Escapes are
        // not decoded here; the token keeps them and its quotes.
        if (in_[p] == '\\') {
          ++p;
          if (p >= in_.size() || in_[p] == '\n') return Error("unterminated quoted string");
        } else if (in_[p] == '"') {
          break;
        }
        ++p;
      }
      return Emit(Tok::kString, start, p + 1);
    }
    // A raw string has no escapes and may span lines.
    case '`': {
      size_t close = in_.find('`', start + 1);
      if (close == std::string_view::npos) return Error("unterminated raw quoted string");
      return Emit(Tok::kRawString, start, close + 1);
    }
    case '\'': {
      size_t p = start + 1;
      while (true) {
        if (p >= in_.size() || in_[p] == '\n') return Error("unterminated character constant");
        if (in_[p] == '\\') {
          ++p;
          if (p >= in_.size() || in_[p] == '\n') return Error("unterminated character constant");
        } else if (in_[p] == '\'') {
          break;
        }
        ++p;
      }
      return Emit(Tok::kCharConst, start, p + 1);
    }
    case '$':
    case '.': {
      // Leaves the switch for the number code below.
      if (c == '.' && rest.size() > 1 && IsDigit(rest[1])) break;  // a number like .5
      size_t p = start + 1;
      // A lone '$' or '.' is a token of its own. Because '.' is also a terminator, `$x.A.B` comes
      // out as `$x`, `.A` and `.B`.
      if (at_terminator(p)) {
        return Emit(c == '$' ? Tok::kVariable : Tok::kDot, start, p);
      }
      while (p < in_.size() && IsAlphaNumeric(in_[p])) ++p;
      if (!at_terminator(p)) {
        // Moves to the offending byte so the error points at it. It exists, because the end of
        // input is a terminator.
        Advance(p);
        return Error("bad character " + QuoteRune(static_cast<unsigned char>(in_[p])));
      }
      return Emit(c == '$' ? Tok::kVariable : Tok::kField, start, p);
    }
    case '(':
      ++paren_depth_;
      return Emit(Tok::kLeftParen, start, start + 1);
    case ')':
      --paren_depth_;  // a stray ')' is the parser's to report
      return Emit(Tok::kRightParen, start, start + 1);
    default:
      break;
  }
  if (c == '+' || c == '-' || c == '.' || IsDigit(c)) {
    size_t p = start;
    auto accept = [&](std::string_view set) {
      if (p < in_.size() && set.find(in_[p]) != std::string_view::npos) {
        ++p;
        return true;
      }
      return false;
    };
    auto accept_run = [&](std::string_view set) {
      while (accept(set)) {
      }
    };
    accept("+-");
    // The length of this set is used below to tell the base: 11 is decimal and 23 is hexadecimal.
    // Changing a set means changing those tests.
    std::string_view digits = "0123456789_";
    if (accept("0")) {
      if (accept("xX")) {
        digits = "0123456789abcdefABCDEF_";
      } else if (accept("oO")) {
        digits = "01234567_";
      } else if (accept("bB")) {
        digits = "01_";
      }
    }
    accept_run(digits);
    if (accept(".")) accept_run(digits);
    // In hexadecimal 'e' is a digit, so the exponent there is written with 'p', as in 0x1p-4.
    if (digits.size() == 11 && accept("eE")) {
      accept("+-");
      accept_run("0123456789_");
    }
    if (digits.size() == 23 && accept("pP")) {
      accept("+-");
      accept_run("0123456789_");
    }
    accept("i");
    bool bad = false;
    if (p < in_.size() && IsAlphaNumeric(in_[p])) {
      // Takes in the offending character so the message shows it: `3k` is reported as "3k".
      ++p;
      bad = true;
    } else if (p < in_.size() && (in_[p] == '+' || in_[p] == '-')) {
      // A sign right after a number can only start the imaginary part of a
      // complex constant (1+2i), which templates do not support.
      ++p;
      while (p < in_.size() && (IsAlphaNumeric(in_[p]) || in_[p] == '.')) ++p;
      bad = true;
    }
    if (bad) {
      std::string text(in_.substr(start, p - start));
      Advance(p);
      return Error("bad number syntax: \"" + text + "\"");
    }
    // Only the rough shape has been checked; a lone "+" is emitted as a number too.
    return Emit(Tok::kNumber, start, p);
  }
  if (IsAlphaNumeric(c)) {
    size_t p = start;
    while (p < in_.size() && IsAlphaNumeric(in_[p])) ++p;
    // Rejects a word that runs straight into something else, such as `foo"bar"`.
    if (!at_terminator(p)) {
      Advance(p);
      return Error("bad character " + QuoteRune(static_cast<unsigned char>(in_[p])));
    }
    std::string_view word = in_.substr(start, p - start);
    for (const Keyword& k : kKeywords) {
      if (k.word == word) return Emit(k.tok, start, p);
    }
    return Emit(Tok::kIdentifier, start, p);
  }
  auto u = static_cast<unsigned char>(c);
  // Other printable ASCII, such as the comma in `$i, $v`, is passed on as a single character.
  if (u >= 0x20 && u < 0x7f) return Emit(Tok::kChar, start, start + 1);
  // Only control characters get this far, as non-ASCII bytes were taken as letters above.
  return Error("unrecognized character in action: " + QuoteRune(u));
}

}  // namespace tmpl::detail
