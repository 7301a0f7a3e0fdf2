// Finds the end of a request head while it arrives, and notes what Beast's
// parser would refuse or hide: lines ended by a bare LF (the grammar lets a
// server accept them, and clients of the site's reference stack rely on it),
// an HTTP/1.x minor version above 1 (served as HTTP/1.1), and a Host field
// continued on a following line (refused like any malformed Host).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace http::detail {

class HeadScanner final {
 public:
  // Looks at `data`, the bytes of the head so far (the same prefix grows
  // between calls). Returns the head's length, through the empty line that
  // ends it, or 0 while that line has not arrived.
  std::size_t Scan(std::string_view data);
  void Reset() { *this = HeadScanner(); }

  bool BareLineFeeds() const { return bare_lf_; }
  bool HostFolded() const { return host_folded_; }
  // The head began with an empty line: nothing for the parser.
  bool EmptyFirstLine() const { return empty_first_line_; }

 private:
  std::size_t line_start_ = 0;  // where the line being scanned begins
  bool first_line_ = true;
  bool host_line_ = false;      // the previous line was a Host field
  bool bare_lf_ = false;
  bool host_folded_ = false;
  bool empty_first_line_ = false;
};

// The head as Beast's parser accepts it: every line ending in CRLF, and
// "HTTP/1.N" with N above 1 at the end of the request line read as
// "HTTP/1.1". `head` is changed in place; `bare_lf` says whether lines need
// their CR, in which case the normalized copy goes to `out` and is returned.
std::string_view NormalizeHead(char* head, std::size_t size, bool bare_lf, std::string& out);

// The request line names a major version other than 1 ("HTTP/2.0").
bool NamesOtherMajorVersion(std::string_view head);

// Every byte of `host` may appear in a host name, an IP literal or a port.
bool ValidHost(std::string_view host);

}  // namespace http::detail
