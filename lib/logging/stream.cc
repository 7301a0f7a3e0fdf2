/*
 * Gives each calling thread an ostream of its own per sink. Text gathers in that stream's buffer
 * without a lock and goes to Sink::Write in one call when it ends in a newline, at a flush, or
 * when the thread ends.
 */
#include <memory>
#include <ostream>
#include <streambuf>
#include <string>
#include <utility>
#include <vector>

#include "logging/logging.h"

namespace logging {
namespace {

// Collects one thread's text and hands it to the sink at each line's end.
class LineBuffer final : public std::streambuf {
 public:
  explicit LineBuffer(Sink& sink) : sink_(sink) {}
  ~LineBuffer() override { HandOn(); }

 protected:
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    line_.push_back(traits_type::to_char_type(c));
    if (c == '\n') HandOn();
    return c;
  }
  // Only a trailing '\n' hands text on: after "a\nb" both parts stay held, and a later "c\n" sends
  // "a\nbc\n" as one text.
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    line_.append(s, static_cast<std::size_t>(n));
    if (line_.find('\n') != std::string::npos && line_.back() == '\n') HandOn();
    return n;
  }
  int sync() override {
    HandOn();
    return 0;
  }

 private:
  void HandOn() {
    if (line_.empty()) return;
    sink_.Write(line_);
    line_.clear();
  }

  Sink& sink_;
  std::string line_;
};

struct ThreadStream {
  Sink* sink;
  // Declared before the stream, so destroyed after it: the stream points at this buffer.
  std::unique_ptr<LineBuffer> buffer;
  std::unique_ptr<std::ostream> stream;
};

}  // namespace

std::ostream& Stream(Sink& sink) {
  thread_local std::vector<ThreadStream> streams;
  for (ThreadStream& s : streams) {
    if (s.sink == &sink) return *s.stream;
  }
  auto buffer = std::make_unique<LineBuffer>(sink);
  auto stream = std::make_unique<std::ostream>(buffer.get());
  streams.push_back({&sink, std::move(buffer), std::move(stream)});
  return *streams.back().stream;
}

}  // namespace logging
