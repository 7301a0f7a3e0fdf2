/*
 * Parses a pattern into a syntax tree by recursive descent: an alternation reads concatenations, a
 * concatenation reads atoms with their quantifiers, and a group starts a new alternation. The
 * parse methods share one cursor and one error; the first failure is kept, and null or false
 * carries it up to Run. Character classes are reduced to sorted, disjoint ranges before they enter
 * the tree. DecodeRune reads single code points for the parser and for matching, and gives each
 * undecodable byte a marker value of its own.
 */
#include "regex/detail/syntax.h"

#include <algorithm>
#include <string>

#include "text/text.h"

namespace regex::detail {
namespace {

// Group nesting deeper than this is refused; it keeps the parser's own
// recursion (which follows the pattern, never a request) shallow.
constexpr int kMaxNesting = 1000;

bool IsAlnum(char32_t c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Sorts the ranges and joins those that overlap or touch: a-f, c-k and l-z become a-z.
void Canonicalize(RuneRanges& ranges) {
  std::sort(ranges.begin(), ranges.end());
  RuneRanges merged;
  for (const auto& r : ranges) {
    if (!merged.empty() && r.first <= merged.back().second + 1) {
      // The maximum is needed because a range may lie inside the one before it, as c-d does in
      // a-z.
      merged.back().second = std::max(merged.back().second, r.second);
    } else {
      merged.push_back(r);
    }
  }
  ranges = std::move(merged);
}

// Collects the gaps between the ranges, which must be canonical. The range 0-9 gives everything up
// to '/' and everything from ':' to kMaxRune.
RuneRanges Complement(const RuneRanges& canonical) {
  RuneRanges out;
  char32_t next = 0;
  for (const auto& [lo, hi] : canonical) {
    // Skips the empty gap before a range that starts at next, which also keeps lo - 1 from
    // wrapping when lo is 0.
    if (lo > next) out.emplace_back(next, lo - 1);
    next = hi + 1;
  }
  if (next <= kMaxRune) out.emplace_back(next, kMaxRune);
  return out;
}

// Negates only the ranges being added, not those already collected: [5\D] holds 5 as well as all
// non-digits.
void AddAll(RuneRanges& into, const RuneRanges& from, bool negated) {
  if (!negated) {
    into.insert(into.end(), from.begin(), from.end());
    return;
  }
  RuneRanges canonical = from;
  Canonicalize(canonical);
  RuneRanges complement = Complement(canonical);
  into.insert(into.end(), complement.begin(), complement.end());
}

// \d \s \w and their negations, as RE2 defines them (ASCII only).
bool PerlClass(char c, RuneRanges& into) {
  static const RuneRanges kDigit = {{'0', '9'}};
  // Leaves out the vertical tab, which lies between '\n' and '\f'; the POSIX class "space" below
  // includes it.
  static const RuneRanges kSpace = {{'\t', '\n'}, {'\f', '\r'}, {' ', ' '}};
  static const RuneRanges kWord = {{'0', '9'}, {'A', 'Z'}, {'_', '_'}, {'a', 'z'}};
  switch (c) {
    case 'd': AddAll(into, kDigit, false); return true;
    case 'D': AddAll(into, kDigit, true); return true;
    case 's': AddAll(into, kSpace, false); return true;
    case 'S': AddAll(into, kSpace, true); return true;
    case 'w': AddAll(into, kWord, false); return true;
    case 'W': AddAll(into, kWord, true); return true;
    // Nothing has been added at this point, so callers can use the function as a test and go on to
    // read the character another way.
    default: return false;
  }
}

// Returns a pointer into a static table, so it stays valid, or null for an unknown name.
const RuneRanges* PosixClass(std::string_view name) {
  struct Entry {
    std::string_view name;
    RuneRanges ranges;
  };
  static const std::vector<Entry> kClasses = {
      {"alnum", {{'0', '9'}, {'A', 'Z'}, {'a', 'z'}}},
      {"alpha", {{'A', 'Z'}, {'a', 'z'}}},
      {"ascii", {{0, 0x7F}}},
      {"blank", {{'\t', '\t'}, {' ', ' '}}},
      {"cntrl", {{0, 0x1F}, {0x7F, 0x7F}}},
      {"digit", {{'0', '9'}}},
      {"graph", {{'!', '~'}}},
      {"lower", {{'a', 'z'}}},
      {"print", {{' ', '~'}}},
      {"punct", {{'!', '/'}, {':', '@'}, {'[', '`'}, {'{', '~'}}},
      {"space", {{'\t', '\r'}, {' ', ' '}}},
      {"upper", {{'A', 'Z'}}},
      {"word", {{'0', '9'}, {'A', 'Z'}, {'_', '_'}, {'a', 'z'}}},
      {"xdigit", {{'0', '9'}, {'A', 'F'}, {'a', 'f'}}},
  };
  for (const auto& entry : kClasses) {
    if (entry.name == name) return &entry.ranges;
  }
  return nullptr;
}

NodePtr MakeNode(Node::Kind kind) {
  auto node = std::make_unique<Node>();
  node->kind = kind;
  return node;
}

// Class nodes are built here and therefore hold canonical ranges, which the binary search in the
// compiled class relies on.
NodePtr MakeClass(RuneRanges ranges) {
  auto node = MakeNode(Node::Kind::kClass);
  Canonicalize(ranges);
  node->ranges = std::move(ranges);
  return node;
}

// A rune compared exactly: a real U+FFFD only, or with an invalid-byte
// marker that one byte.
NodePtr MakeExactLiteral(char32_t rune) {
  auto node = MakeNode(Node::Kind::kLiteral);
  node->rune = rune;
  return node;
}

NodePtr MakeLiteral(char32_t rune) {
  // A literal U+FFFD also stands for undecodable bytes, as a class would.
  if (rune == kReplacementRune) return MakeClass({{rune, rune}});
  return MakeExactLiteral(rune);
}

NodePtr MakeAssert(Assertion assertion) {
  auto node = MakeNode(Node::Kind::kAssert);
  node->assertion = assertion;
  return node;
}

// Holds the state of a single parse. A method that returns a null node has called Fail first, so
// callers just return null in turn.
class Parser final {
 public:
  explicit Parser(std::string_view pattern) : pattern_(pattern) {}

  errors::Result<Parsed> Run() {
    NodePtr node = ParseAlternation(0);
    // The outermost alternation stops only at the end or at a ')' that no group opened, so
    // leftover text means an unmatched parenthesis.
    if (node && pos_ < pattern_.size()) Fail("unexpected )");
    if (error_) return {{}, error_};
    return {{std::move(node), groups_}, {}};
  }

 private:
  bool AtEnd() const { return pos_ >= pattern_.size(); }
  char Peek(std::size_t ahead = 0) const {
    // Past the end this gives NUL, which a pattern may also contain; where the difference matters,
    // AtEnd decides.
    return pos_ + ahead < pattern_.size() ? pattern_[pos_ + ahead] : '\0';
  }
  bool Consume(std::string_view text) {
    if (pattern_.substr(pos_, text.size()) != text) return false;
    pos_ += text.size();
    return true;
  }

  std::nullptr_t Fail(std::string_view what) {
    // Keeps the first error, the one closest to the cause. The null result lets a parse method
    // fail and return in one statement.
    if (!error_) {
      error_ = errors::Error::New("invalid regular expression `" + std::string(pattern_) +
                                  "`: " + std::string(what));
    }
    return nullptr;
  }

  // The next code point of the pattern itself, which must be valid UTF-8.
  bool NextRune(char32_t& rune) {
    if (AtEnd()) {
      Fail("unexpected end of expression");
      return false;
    }
    Decoded d = DecodeRune(pattern_, pos_);
    if (IsInvalidByteRune(d.rune)) {
      Fail("invalid UTF-8");
      return false;
    }
    pos_ += d.width;
    rune = d.rune;
    return true;
  }

  NodePtr ParseAlternation(int depth) {
    // The depth grows by one with each group, capturing or not, and this bounds the recursion.
    if (depth > kMaxNesting) return Fail("nesting too deep");
    std::vector<NodePtr> alternatives;
    for (;;) {
      NodePtr branch = ParseConcat(depth);
      if (!branch) return nullptr;
      alternatives.push_back(std::move(branch));
      if (!Consume("|")) break;
    }
    // A single branch is returned without a wrapper, so a plain sequence stays a Concat at the
    // root, the form the scan planner takes apart.
    if (alternatives.size() == 1) return std::move(alternatives.front());
    auto node = MakeNode(Node::Kind::kAlternate);
    node->subs = std::move(alternatives);
    return node;
  }

  NodePtr ParseConcat(int depth) {
    auto node = MakeNode(Node::Kind::kConcat);
    // Leaves '|' and ')' unread for ParseAlternation and ParseGroup.
    while (!AtEnd() && Peek() != '|' && Peek() != ')') {
      NodePtr atom = ParseAtom(depth);
      if (!atom) return nullptr;
      int min = 0;
      int max = 0;
      if (ParseQuantifier(min, max)) {
        // A count that is well formed but out of range also returns true, with the error set, so
        // it must be tested here.
        if (error_) return nullptr;
        auto repeat = MakeNode(Node::Kind::kRepeat);
        repeat->min = min;
        repeat->max = max;
        repeat->greedy = !Consume("?");
        repeat->subs.push_back(std::move(atom));
        int ignored_min = 0;
        int ignored_max = 0;
        std::size_t before = pos_;
        if (ParseQuantifier(ignored_min, ignored_max)) {
          pos_ = before;
          return Fail("invalid nested repetition operator");
        }
        atom = std::move(repeat);
      } else if (error_) {
        return nullptr;
      }
      node->subs.push_back(std::move(atom));
    }
    // An empty sequence is valid and matches nothing but the empty string, as the right side of a|
    // does.
    if (node->subs.empty()) return MakeNode(Node::Kind::kEmpty);
    if (node->subs.size() == 1) return std::move(node->subs.front());
    return node;
  }

  // Reads `*`, `+`, `?` or a counted `{m}`, `{m,}`, `{m,n}` at the cursor.
  // A `{` that does not form a count is left alone, to be read as a literal.
  bool ParseQuantifier(int& min, int& max) {
    switch (Peek()) {
      case '*': ++pos_; min = 0; max = -1; return true;
      case '+': ++pos_; min = 1; max = -1; return true;
      case '?': ++pos_; min = 0; max = 1; return true;
      case '{': {
        std::size_t end = pos_;
        if (!ScanCount(end, min, max)) return false;
        pos_ = end;
        // A max of -1 means unbounded and skips the order test. {0} is allowed, {3,2} is not.
        if (min > kMaxRepeat || max > kMaxRepeat || (max >= 0 && max < min)) {
          Fail("invalid repeat count");
        }
        return true;
      }
      default: return false;
    }
  }

  // `{m}`, `{m,}` or `{m,n}` starting at `pos`; on success `pos` is past it.
  bool ScanCount(std::size_t& pos, int& min, int& max) const {
    std::size_t p = pos + 1;
    auto number = [&](int& out) {
      std::size_t start = p;
      long value = 0;
      while (p < pattern_.size() && pattern_[p] >= '0' && pattern_[p] <= '9') {
        // Stops adding digits once the value exceeds kMaxRepeat, so a long run of digits cannot
        // overflow. The result is then capped at kMaxRepeat + 1, which ParseQuantifier refuses.
        if (value <= kMaxRepeat) value = value * 10 + (pattern_[p] - '0');
        ++p;
      }
      out = static_cast<int>(std::min<long>(value, kMaxRepeat + 1));
      // At least one digit is required, so {,5} is not a count and is read as literal text.
      return p > start;
    };
    if (!number(min)) return false;
    if (p < pattern_.size() && pattern_[p] == ',') {
      ++p;
      if (p < pattern_.size() && pattern_[p] == '}') {
        max = -1;
      } else if (!number(max)) {
        return false;
      }
    } else {
      max = min;
    }
    if (p >= pattern_.size() || pattern_[p] != '}') return false;
    // The caller's position moves only on success; min and max may have been changed by a failed
    // attempt.
    pos = p + 1;
    return true;
  }

  NodePtr ParseAtom(int depth) {
    switch (Peek()) {
      case '(': return ParseGroup(depth);
      case '[': return ParseClass();
      case '.': ++pos_; return MakeNode(Node::Kind::kAnyNotNL);
      case '^': ++pos_; return MakeAssert(Assertion::kBeginText);
      case '$': ++pos_; return MakeAssert(Assertion::kEndText);
      case '\\': return ParseEscape();
      case '*':
      case '+':
      case '?': return Fail("missing argument to repetition operator");
      case '{': {
        std::size_t end = pos_;
        int min = 0;
        int max = 0;
        // A real count here has nothing to repeat and is an error; any other '{' is an ordinary
        // character.
        if (ScanCount(end, min, max)) return Fail("missing argument to repetition operator");
        ++pos_;
        return MakeLiteral('{');
      }
      default: {
        // Also reached by ']' and '}', which are literals outside a class or a count.
        char32_t rune = 0;
        if (!NextRune(rune)) return nullptr;
        return MakeLiteral(rune);
      }
    }
  }

  // `(re)` and the named `(?P<name>re)`, `(?<name>re)` capture, numbered by
  // their opening parenthesis; `(?:re)` only groups.
  NodePtr ParseGroup(int depth) {
    ++pos_;
    bool capturing = true;
    if (Consume("?")) {
      if (Consume(":")) {
        capturing = false;
      } else if (Consume("P<") || Consume("<")) {
        std::size_t close = pattern_.find('>', pos_);
        // Also refuses an empty name.
        if (close == std::string_view::npos || close == pos_) return Fail("invalid named capture");
        for (std::size_t i = pos_; i < close; ++i) {
          // Names are limited to ASCII letters, digits and '_'. The name is checked and then
          // passed over; the group is identified by its number.
          if (!IsAlnum(static_cast<unsigned char>(pattern_[i])) && pattern_[i] != '_') {
            return Fail("invalid named capture");
          }
        }
        pos_ = close + 1;
      } else {
        return Fail("unsupported group flags");
      }
    }
    // Takes the number before parsing the body, so in ((a)b) the outer group is 0 and the inner
    // one is 1.
    const int group = capturing ? groups_++ : -1;
    NodePtr sub = ParseAlternation(depth + 1);
    if (!sub) return nullptr;
    if (!Consume(")")) return Fail("missing closing )");
    // The inner node itself is returned, so a quantifier after the parenthesis applies to all of
    // it.
    if (!capturing) return sub;
    auto capture = MakeNode(Node::Kind::kCapture);
    capture->group = group;
    capture->subs.push_back(std::move(sub));
    return capture;
  }

  NodePtr ParseEscape() {
    ++pos_;
    if (AtEnd()) return Fail("trailing backslash at end of expression");
    char c = Peek();
    // Assertions come first because they match positions, not characters; classes, raw bytes and
    // single characters follow.
    switch (c) {
      case 'A': ++pos_; return MakeAssert(Assertion::kBeginText);
      case 'z': ++pos_; return MakeAssert(Assertion::kEndText);
      case 'b': ++pos_; return MakeAssert(Assertion::kWordBoundary);
      case 'B': ++pos_; return MakeAssert(Assertion::kNotWordBoundary);
      default: break;
    }
    RuneRanges ranges;
    if (PerlClass(c, ranges)) {
      ++pos_;
      return MakeClass(std::move(ranges));
    }
    if (static_cast<unsigned char>(c) >= 0x80) {
      // An escaped non-ASCII character, or a byte that is not UTF-8, stands
      // for exactly itself: how quoted text keeps any bytes it holds.
      const Decoded d = DecodeRune(pattern_, pos_);
      pos_ += d.width;
      return MakeExactLiteral(d.rune);
    }
    char32_t rune = 0;
    if (!EscapedRune(rune)) return nullptr;
    return MakeLiteral(rune);
  }

  // The code point an escape stands for; the cursor is past the backslash.
  bool EscapedRune(char32_t& rune) {
    char32_t c = 0;
    if (!NextRune(c)) return false;
    // Escaped ASCII other than letters and digits stands for itself, as in \. or \\. Letters must
    // be in the list below, so \q fails, and so does \1.
    if (c < 0x80 && !IsAlnum(c)) {
      rune = c;
      return true;
    }
    switch (c) {
      case 'a': rune = '\a'; return true;
      case 'f': rune = '\f'; return true;
      case 'n': rune = '\n'; return true;
      case 'r': rune = '\r'; return true;
      case 't': rune = '\t'; return true;
      case 'v': rune = '\v'; return true;
      case 'x': return HexEscape(rune);
      default: Fail("invalid escape sequence"); return false;
    }
  }

  bool HexEscape(char32_t& rune) {
    if (Consume("{")) {
      std::size_t start = pos_;
      uint32_t value = 0;
      while (!AtEnd() && text::HexDigitValue(Peek()) >= 0) {
        value = value * 16 + static_cast<uint32_t>(text::HexDigitValue(Peek()));
        ++pos_;
        // Leaves the loop at the first value above kMaxRune, before more digits could wrap the
        // 32-bit number.
        if (value > kMaxRune) break;
      }
      if (pos_ == start || value > kMaxRune || !Consume("}")) {
        Fail("invalid escape sequence");
        return false;
      }
      rune = value;
      return true;
    }
    // Exactly two digits are read: \x41 gives 4 * 16 + 1 = 65, the letter A. Near the end of the
    // pattern Peek yields NUL, which is no digit.
    int hi = text::HexDigitValue(Peek());
    int lo = text::HexDigitValue(Peek(1));
    if (hi < 0 || lo < 0) {
      Fail("invalid escape sequence");
      return false;
    }
    pos_ += 2;
    rune = static_cast<char32_t>(hi * 16 + lo);
    return true;
  }

  NodePtr ParseClass() {
    ++pos_;
    bool negated = Consume("^");
    RuneRanges ranges;
    bool first = true;
    for (;;) {
      if (AtEnd()) return Fail("missing closing ]");
      // A ']' right after the opening bracket or after '^' is a member: []a] holds ']' and 'a'.
      if (Peek() == ']' && !first) {
        ++pos_;
        break;
      }
      first = false;
      if (Peek() == '[' && Peek(1) == ':') {
        std::size_t close = pattern_.find(":]", pos_ + 2);
        // Without a closing ":]" the '[' is read below as an ordinary member.
        if (close != std::string_view::npos) {
          std::string_view name = pattern_.substr(pos_ + 2, close - pos_ - 2);
          // Handles [:^digit:], which negates this one named class, independently of a '^' at the
          // start of the brackets.
          bool posix_negated = !name.empty() && name.front() == '^';
          if (posix_negated) name.remove_prefix(1);
          const RuneRanges* posix = PosixClass(name);
          if (!posix) return Fail("invalid character class range");
          AddAll(ranges, *posix, posix_negated);
          pos_ = close + 2;
          continue;
        }
      }
      if (Peek() == '\\' && PerlClass(Peek(1), ranges)) {
        pos_ += 2;
        continue;
      }
      char32_t lo = 0;
      if (!ClassRune(lo)) return nullptr;
      char32_t hi = lo;
      // A '-' forms a range only if something other than ']' follows, so [a-] holds 'a' and '-'.
      if (Peek() == '-' && pos_ + 1 < pattern_.size() && Peek(1) != ']') {
        ++pos_;
        if (!ClassRune(hi)) return nullptr;
        if (hi < lo) return Fail("invalid character class range");
      }
      ranges.emplace_back(lo, hi);
    }
    // Complement needs canonical ranges, so the sorting cannot be left to MakeClass alone.
    Canonicalize(ranges);
    if (negated) ranges = Complement(ranges);
    return MakeClass(std::move(ranges));
  }

  bool ClassRune(char32_t& rune) {
    if (Consume("\\")) {
      if (AtEnd()) {
        Fail("trailing backslash at end of expression");
        return false;
      }
      // Only single characters are possible here, so \b, an assertion elsewhere, is an error
      // inside brackets.
      return EscapedRune(rune);
    }
    return NextRune(rune);
  }

  std::string_view pattern_;
  std::size_t pos_ = 0;
  // The next free group number, and after the parse the number of groups.
  int groups_ = 0;
  errors::Error error_;
};

}  // namespace

// The tree and the error hold their own data, so the pattern need not outlive the call.
errors::Result<Parsed> Parse(std::string_view pattern) { return Parser(pattern).Run(); }

Decoded DecodeRune(std::string_view input, std::size_t pos) {
  const text::Rune r = text::DecodeRune(input.substr(pos));
  // A U+FFFD really present in the input takes three bytes, so width 1 marks a byte that failed to
  // decode. Adding its value to the base keeps different bad bytes distinct. The position must lie
  // inside the input.
  if (r.width == 1 && r.code == text::kRuneError) {
    return {kInvalidByteBase + static_cast<unsigned char>(input[pos]), 1};
  }
  return {r.code, static_cast<uint32_t>(r.width)};
}

}  // namespace regex::detail
