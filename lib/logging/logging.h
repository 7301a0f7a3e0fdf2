// Diagnostic lines that never make their writer wait. Each destination is a
// `Sink`: callers append lines to a bounded queue and return at once; a
// thread of the sink's own writes the queue to its descriptor, however long
// the descriptor blocks. While the queue is full, new lines are dropped and
// counted, and once the descriptor takes bytes again one line says how many
// were lost: "log: 12 lines dropped while the output was not taken". So a log pipe nobody reads costs lines, never a served request
// or a stop.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string_view>

namespace logging {

class Sink final {
 public:
  // Lines for `fd` (not closed by the sink); at most `max_held_bytes` wait.
  Sink(int fd, std::size_t max_held_bytes);
  // Waits for the writer thread, which first writes what is queued: for
  // sinks whose descriptor is known to take it (tests).
  ~Sink();
  Sink(const Sink&) = delete;
  Sink& operator=(const Sink&) = delete;

  // Queues `text`, whole lines ending in '\n' (one is added when the text
  // ends without one). Never waits; a text that does not fit is dropped
  // whole and counted as one line. Safe from any thread.
  void Write(std::string_view text);
  // Lines dropped since the sink began.
  std::uint64_t Dropped() const;
  // Waits until everything queued so far has been written, or `timeout`
  // has passed; true in the first case. For a program about to exit.
  bool Flush(std::chrono::milliseconds timeout);

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// The process's standard output and standard error, each with a 256 KiB
// queue; created at first use and never destroyed (their writers may still
// be blocked when the process exits).
Sink& Stdout();
Sink& Stderr();

// An output stream whose text goes to `sink`, a line at a time (at each
// '\n', and at a flush), for code that writes to a std::ostream. The stream
// belongs to the calling thread, so lines of several threads never mix; the
// sink must outlive the threads that use it so.
std::ostream& Stream(Sink& sink);

}  // namespace logging
