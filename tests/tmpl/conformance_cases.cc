/*
 * Turns the text of a conformance file into cases in one forward pass over its lines. Reader
 * splits the text, then Read takes one case after another, each step consuming lines through a
 * shared cursor and undoing escapes on the way. A step that fails records a message and returns
 * false, and its callers hand that false straight up. The result is all or nothing: after an error
 * no cases are returned.
 */
#include "conformance_cases.h"

#include <cstdint>
#include <fstream>
#include <sstream>

namespace tmpl_test {
namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Expects a value up to 0x10FFFF that is no surrogate; Unescape checks this before calling. For
// example, 0x2028 takes the three-byte branch and becomes E2 80 A8.
void AppendUtf8(uint32_t cp, std::string& out) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Good for one Read, which uses up the cursor and moves the error out. It holds views only, so the
// text and the source name must outlive it.
class Reader {
 public:
  Reader(std::string_view text, std::string_view source) : source_(source) {
    // A final newline adds no empty line: "a\n" is one line, "a\n\nb" is three. A '\r' stays part
    // of its line.
    while (!text.empty()) {
      const std::size_t end = text.find('\n');
      lines_.push_back(text.substr(0, end));
      if (end == std::string_view::npos) break;
      text.remove_prefix(end + 1);
    }
  }

  ConformanceCases Read() {
    ConformanceCases result;
    while (at_ < lines_.size()) {
      const std::string_view line = lines_[at_];
      // Blank lines and comments are skipped only here, between cases; inside a case they are
      // errors.
      if (line.empty() || line.front() == '#') {
        ++at_;
        continue;
      }
      ConformanceCase c;
      if (!Case(c)) break;
      result.cases.push_back(std::move(c));
    }
    result.error = std::move(error_);
    if (!result.error.empty()) result.cases.clear();
    return result;
  }

 private:
  bool Case(ConformanceCase& c) {
    // Kept before Keyword moves the cursor, so that a bad name is reported on the "case" line and
    // not on the one after it.
    c.line = Line();
    std::string id;
    if (!Keyword("case", &id)) return false;
    // The first slash divides, so "a/b/c" is group "a" and name "b/c".
    const std::size_t slash = id.find('/');
    if (slash == 0 || slash == std::string::npos || slash + 1 == id.size()) {
      return Fail("a case is named GROUP/NAME", c.line);
    }
    c.group = id.substr(0, slash);
    c.name = id.substr(slash + 1);
    // Peek also accepts a bare "file", which leaves it to Keyword to report the missing name.
    while (Peek("file")) {
      std::string name;
      std::string text;
      if (!Keyword("file", &name) || !Value(text)) return false;
      c.files.emplace_back(std::move(name), std::move(text));
    }
    if (c.files.empty()) return Fail("a case needs at least one file");
    if (!Keyword("exec", &c.exec)) return false;
    if (!Keyword("v", nullptr) || !Value(c.v)) return false;
    if (!Keyword("want", nullptr) || !Value(c.want)) return false;
    if (at_ < lines_.size() && !lines_[at_].empty() && lines_[at_].front() != '#' &&
        !lines_[at_].starts_with("case ")) {
      return Fail("after want: a blank line, a comment or the next case");
    }
    return true;
  }

  // Consumes nothing. The key must be followed by a space or the line's end, so "files x" is no
  // "file".
  bool Peek(std::string_view key) const {
    if (at_ >= lines_.size()) return false;
    const std::string_view line = lines_[at_];
    return line.starts_with(key) && (line.size() == key.size() || line[key.size()] == ' ');
  }

  // Takes the line at `at_`: `key` alone, or `key ARG` when `arg` is given.
  bool Keyword(std::string_view key, std::string* arg) {
    if (at_ >= lines_.size()) return Fail("the file ends where \"" + std::string(key) + "\" was expected");
    const std::string_view line = lines_[at_];
    if (arg == nullptr) {
      if (line != key) return Fail("expected \"" + std::string(key) + "\"");
      ++at_;
      return true;
    }
    // The key, one space and at least one more character: "exec a" passes, "exec " does not.
    if (!line.starts_with(key) || line.size() < key.size() + 2 || line[key.size()] != ' ') {
      return Fail("expected \"" + std::string(key) + " NAME\"");
    }
    arg->clear();
    if (!Unescape(line.substr(key.size() + 1), *arg)) return false;
    // The cursor moves only after success, so Fail still names the offending line.
    ++at_;
    return true;
  }

  // One or more lines that begin with '|', joined by newlines.
  bool Value(std::string& out) {
    out.clear();
    bool first = true;
    while (at_ < lines_.size() && lines_[at_].starts_with('|')) {
      // Newlines go between lines only: a single bare "|" is the empty string, two of them are
      // "\n".
      if (!first) out += '\n';
      first = false;
      if (!Unescape(lines_[at_].substr(1), out)) return false;
      ++at_;
    }
    if (first) return Fail("a value is one or more lines that begin with '|'");
    return true;
  }

  // Appends to `out` without clearing it, since Value builds one string from several lines.
  bool Unescape(std::string_view in, std::string& out) {
    for (std::size_t i = 0; i < in.size(); ++i) {
      const char c = in[i];
      // Without the cast, bytes from 0x80 up would be negative where char is signed, and raw UTF-8
      // would be refused as control characters.
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
        return Fail("a control character is written as an escape (\\t, \\r, \\xHH)");
      }
      if (c != '\\') {
        out += c;
        continue;
      }
      if (i + 1 >= in.size()) return Fail("a line ends in a lone backslash (write \\\\)");
      const char e = in[++i];
      if (e == '\\') {
        out += '\\';
      } else if (e == 't') {
        out += '\t';
      } else if (e == 'r') {
        out += '\r';
      } else if (e == 'x') {
        // A digit beyond the end of the line counts as -1, so "\x4" at the end fails like a wrong
        // digit.
        const int hi = i + 1 < in.size() ? HexDigit(in[i + 1]) : -1;
        const int lo = i + 2 < in.size() ? HexDigit(in[i + 2]) : -1;
        if (hi < 0 || lo < 0) return Fail("\\x takes two hex digits");
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
      } else if (e == 'u') {
        const std::size_t close = in.find('}', i);
        // With i on the 'u', the digits run from i + 2 to close - 1; close == i + 2 means none,
        // and close == i + 8 means six, the most allowed. Six digits are 24 bits, so cp cannot
        // overflow.
        if (i + 1 >= in.size() || in[i + 1] != '{' || close == std::string_view::npos || close == i + 2 ||
            close > i + 8) {
          return Fail("\\u is written \\u{HEX} with one to six hex digits");
        }
        uint32_t cp = 0;
        for (std::size_t k = i + 2; k < close; ++k) {
          const int d = HexDigit(in[k]);
          if (d < 0) return Fail("\\u{...} holds hex digits only");
          cp = cp * 16 + static_cast<uint32_t>(d);
        }
        if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
          return Fail("\\u{...} names no Unicode scalar value (write its bytes with \\x)");
        }
        AppendUtf8(cp, out);
        // Leaves i on the brace; the loop's own step then passes it.
        i = close;
      } else {
        return Fail(std::string("unknown escape \\") + e);
      }
    }
    return true;
  }

  int Line() const { return static_cast<int>(at_) + 1; }

  bool Fail(std::string what, int line = 0) {
    if (line == 0) line = Line();
    if (error_.empty()) error_ = std::string(source_) + ":" + std::to_string(line) + ": " + what;
    return false;
  }

  std::string_view source_;
  std::vector<std::string_view> lines_;
  std::size_t at_ = 0;
  std::string error_;
};

}  // namespace

// The cases own their strings, so `text` may go away once this returns.
ConformanceCases ParseConformanceCases(std::string_view text, std::string_view source) {
  return Reader(text, source).Read();
}

ConformanceCases ReadConformanceCases(const std::string& path) {
  // Binary mode keeps the bytes as they are, with no newline translation. An empty file gives no
  // cases and no error.
  std::ifstream in(path, std::ios::binary);
  if (!in) return {{}, path + ": cannot be read"};
  std::ostringstream text;
  text << in.rdbuf();
  return ParseConformanceCases(text.str(), path);
}

}  // namespace tmpl_test
