#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "logging/logging.h"

namespace logging {
namespace {

// Some thousands of lines of slack for a reader that falls behind.
constexpr std::size_t kStandardQueueBytes = 256 << 10;

// Writes all of `bytes`, waiting as long as the descriptor blocks. False when
// the descriptor refuses them for good (a closed pipe, a bad descriptor).
bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // Someone made the descriptor non-blocking: wait for room instead.
      pollfd p{fd, POLLOUT, 0};
      ::poll(&p, 1, -1);
      continue;
    }
    return false;
  }
  return true;
}

}  // namespace

struct Sink::State {
  int fd;
  std::size_t max_held;
  std::mutex mutex;
  std::condition_variable wake;     // the writer: something to write, or stop
  std::condition_variable written;  // Flush: the writer caught up
  std::string queue;                // whole lines, not yet taken by the writer
  std::uint64_t queued = 0;         // texts ever queued
  std::uint64_t done = 0;           // texts ever written (or given up on)
  std::uint64_t dropped = 0;
  std::uint64_t unreported = 0;     // dropped and not yet told
  bool stop = false;
  bool direct = false;  // no writer thread: each line written by its caller

  void Run() {
    std::string batch;
    std::unique_lock lock(mutex);
    for (;;) {
      wake.wait(lock, [this] { return stop || !queue.empty() || unreported != 0; });
      if (queue.empty() && unreported == 0) return;  // stopping, all written
      batch.swap(queue);
      const std::uint64_t upto = queued;
      const std::uint64_t lost = unreported;
      unreported = 0;
      lock.unlock();
      WriteAll(fd, batch);
      if (lost != 0) {
        WriteAll(fd, "log: " + std::to_string(lost) + " lines dropped while the output was not taken\n");
      }
      batch.clear();
      if (batch.capacity() > max_held) batch.shrink_to_fit();
      lock.lock();
      done = upto;
      written.notify_all();
    }
  }
};

Sink::Sink(int fd, std::size_t max_held_bytes) : state_(std::make_shared<State>()) {
  state_->fd = fd;
  state_->max_held = max_held_bytes;
  // The writer takes no signals: they stay with the threads that wait for them.
  sigset_t all, previous;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &previous);
  try {
    std::thread([state = state_] {
      pthread_setname_np(pthread_self(), "log-writer");
      state->Run();
    }).detach();
  } catch (const std::system_error&) {
    // No thread to be had: lines are written, or dropped, by their writers.
    state_->direct = true;
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

Sink::~Sink() {
  if (state_->direct) return;
  std::unique_lock lock(state_->mutex);
  state_->stop = true;
  state_->wake.notify_one();
  state_->written.wait(lock, [this] { return state_->done == state_->queued && state_->queue.empty(); });
}

void Sink::Write(std::string_view text) {
  if (text.empty()) return;
  const bool ends = text.back() == '\n';
  if (state_->direct) {
    // Never blocks: a descriptor that would block loses the line.
    std::string line(text);
    if (!ends) line.push_back('\n');
    std::lock_guard lock(state_->mutex);
    pollfd p{state_->fd, POLLOUT, 0};
    if (::poll(&p, 1, 0) == 1 && (p.revents & POLLOUT) != 0) {
      (void)!::write(state_->fd, line.data(), line.size());
    } else {
      ++state_->dropped;
    }
    return;
  }
  std::lock_guard lock(state_->mutex);
  if (state_->queue.size() + text.size() + (ends ? 0 : 1) > state_->max_held) {
    ++state_->dropped;
    ++state_->unreported;
    if (state_->queue.empty()) state_->wake.notify_one();
    return;
  }
  const bool was_empty = state_->queue.empty();
  state_->queue.append(text);
  if (!ends) state_->queue.push_back('\n');
  ++state_->queued;
  if (was_empty) state_->wake.notify_one();
}

std::uint64_t Sink::Dropped() const {
  std::lock_guard lock(state_->mutex);
  return state_->dropped;
}

bool Sink::Flush(std::chrono::milliseconds timeout) {
  if (state_->direct) return true;
  std::unique_lock lock(state_->mutex);
  const std::uint64_t target = state_->queued;
  return state_->written.wait_for(lock, timeout, [&] { return state_->done >= target; });
}

Sink& Stdout() {
  static Sink* sink = new Sink(STDOUT_FILENO, kStandardQueueBytes);
  return *sink;
}

Sink& Stderr() {
  static Sink* sink = new Sink(STDERR_FILENO, kStandardQueueBytes);
  return *sink;
}

}  // namespace logging
