/*
 * Frames a request head as it arrives and adjusts it for the parser. The scanner keeps its
 * position and flags between calls, so each call resumes at the first unfinished line. Its bare-LF
 * flag tells NormalizeHead whether a rewritten copy is needed; the remaining functions check the
 * version and host text.
 */
#include "http/detail/head.h"

#include <cstring>

#include "text/text.h"

namespace http::detail {
namespace {

bool StartsWithHostField(std::string_view line) { return text::AsciiHasPrefixFold(line, "host:"); }

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::size_t HeadScanner::Scan(std::string_view data) {
  while (line_start_ < data.size()) {
    const void* found = std::memchr(data.data() + line_start_, '\n', data.size() - line_start_);
    if (found == nullptr) return 0;
    const std::size_t lf = static_cast<std::size_t>(static_cast<const char*>(found) - data.data());
    // The first test keeps the index from dropping below zero when the data begins with LF.
    const bool has_cr = lf > line_start_ && data[lf - 1] == '\r';
    if (!has_cr) bare_lf_ = true;
    const std::string_view line = data.substr(line_start_, lf - line_start_ - (has_cr ? 1 : 0));
    line_start_ = lf + 1;
    if (line.empty()) {
      empty_first_line_ = first_line_;
      return line_start_;
    }
    const bool continued = !first_line_ && (line.front() == ' ' || line.front() == '\t');
    if (continued) {
      // A continuation leaves `host_line_` as it was, so a fold on a second or third line still
      // counts as part of Host.
      if (host_line_) host_folded_ = true;
    } else {
      host_line_ = !first_line_ && StartsWithHostField(line);
    }
    first_line_ = false;
  }
  return 0;
}

// The result views either `head` or `out`, so that storage must stay alive and unchanged while it
// is used.
std::string_view NormalizeHead(char* head, std::size_t size, bool bare_lf, std::string& out) {
  std::string_view text(head, size);
  if (bare_lf) {
    out.clear();
    out.reserve(size + size / 16);
    for (std::size_t i = 0; i < size; ++i) {
      if (head[i] == '\n' && (i == 0 || head[i - 1] != '\r')) out.push_back('\r');
      out.push_back(head[i]);
    }
    head = out.data();
    text = out;
  }
  // "... HTTP/1.N\r\n": the version is the request line's last 8 bytes.
  const std::size_t end = text.find("\r\n");
  // At least 9 bytes are needed for the version and the space before it. In "GET / HTTP/1.7" `end`
  // is 14, the version starts at 6, and the 7 becomes 1.
  if (end != std::string_view::npos && end >= 9) {
    char* version = head + end - 8;
    if (std::string_view(version, 6) == "HTTP/1" && version[6] == '.' && IsDigit(version[7]) &&
        version[7] > '1' && head[end - 9] == ' ') {
      version[7] = '1';
    }
  }
  return text;
}

// Searches for CRLF, so a head with bare LFs has to be normalized first. A malformed version gives
// false.
bool NamesOtherMajorVersion(std::string_view head) {
  const std::size_t end = head.find("\r\n");
  if (end == std::string_view::npos || end < 9) return false;
  const std::string_view version = head.substr(end - 8, 8);  // "HTTP/2.0"
  return head[end - 9] == ' ' && version.starts_with("HTTP/") && IsDigit(version[5]) &&
         version[6] == '.' && IsDigit(version[7]) && version[5] != '1';
}

// An empty host passes; a space, '/' or '@' does not.
bool ValidHost(std::string_view host) {
  // RFC 3986's reg-name, IP literals and a port: unreserved, sub-delims,
  // percent escapes, ':' and brackets.
  constexpr std::string_view kPunctuation = "-._~!$&'()*+,;=:[]%";
  for (const char c : host) {
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || IsDigit(c);
    if (!alnum && kPunctuation.find(c) == std::string_view::npos) return false;
  }
  return true;
}

}  // namespace http::detail
