#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "logging/logging.h"

namespace {

using namespace std::chrono_literals;

struct Pipe {
  int read_end = -1;
  int write_end = -1;
  Pipe() {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    read_end = fds[0];
    write_end = fds[1];
  }
  ~Pipe() {
    close(read_end);
    close(write_end);
  }
  // Reads until `text` has been seen, the writer went quiet for a while, or
  // a generous bound passed.
  // What the pipe holds now.
  std::string ReadAll() {
    std::string got;
    char buf[65536];
    fcntl(read_end, F_SETFL, O_NONBLOCK);
    for (ssize_t n; (n = read(read_end, buf, sizeof buf)) > 0;) got.append(buf, static_cast<std::size_t>(n));
    return got;
  }
  std::string ReadUntil(std::string_view text) {
    std::string got;
    char buf[65536];
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    fcntl(read_end, F_SETFL, O_NONBLOCK);
    while (got.find(text) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      const ssize_t n = read(read_end, buf, sizeof buf);
      if (n > 0) {
        got.append(buf, static_cast<std::size_t>(n));
      } else {
        std::this_thread::sleep_for(5ms);
      }
    }
    return got;
  }
};

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Nobody reads the pipe: writers go on at once, the lines past the queue are
// dropped and counted, and once the pipe is read the lines held come out in
// order, with lines that say how many were dropped, then new lines again.
TEST(Logging, UnreadOutputDropsLinesAndSaysHowMany) {
  Pipe pipe;
  logging::Sink sink(pipe.write_end, 64 * 1024);
  const int kLines = 50'000;  // about 1.2 MB: far past the pipe and the queue
  for (int i = 0; i < kLines; ++i) sink.Write("line " + std::to_string(i) + " of the unread output\n");
  EXPECT_FALSE(sink.Flush(50ms));  // the writer is stuck in its write
  const std::uint64_t dropped = sink.Dropped();
  EXPECT_GT(dropped, 0u);
  EXPECT_LT(dropped, static_cast<std::uint64_t>(kLines));

  // Read until the reports account for every dropped line.
  const std::string kReport = " lines dropped while the output was not taken";
  std::string all;
  std::vector<std::string> lines;
  std::uint64_t reported = 0;
  for (int round = 0; round < 20 && reported < dropped; ++round) {
    all += pipe.ReadUntil(kReport + "\n");
    lines.clear();
    reported = 0;
    for (const std::string& line : Lines(all.substr(0, all.rfind('\n') + 1))) {
      if (line.starts_with("log: ") && line.ends_with(kReport)) {
        reported += std::stoull(line.substr(5));
      } else {
        lines.push_back(line);
      }
    }
  }
  EXPECT_EQ(reported, dropped);
  EXPECT_EQ(lines.size() + dropped, static_cast<std::size_t>(kLines));
  // The lines kept are whole and in their order, the first ones all there.
  int last = -1;
  for (const std::string& line : lines) {
    int n = -1;
    ASSERT_EQ(std::sscanf(line.c_str(), "line %d of the unread output", &n), 1) << line;
    ASSERT_GT(n, last) << line;
    last = n;
  }
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), "line 0 of the unread output");

  sink.Write("after");  // a line without its newline gets one
  EXPECT_TRUE(sink.Flush(10s));
  EXPECT_EQ(pipe.ReadUntil("after\n"), "after\n");
  EXPECT_EQ(sink.Dropped(), dropped);
}

// Threads that write their lines in pieces through their streams never mix
// them: every line arrives whole.
TEST(Logging, StreamsOfSeveralThreadsKeepLinesWhole) {
  Pipe pipe;
  std::set<std::string> expected;
  constexpr int kThreads = 4, kLines = 500;
  {
    logging::Sink sink(pipe.write_end, 4 << 20);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      for (int i = 0; i < kLines; ++i) expected.insert("thread " + std::to_string(t) + " line " + std::to_string(i));
      threads.emplace_back([&sink, t] {
        std::ostream& out = logging::Stream(sink);
        for (int i = 0; i < kLines; ++i) out << "thread " << t << " line " << i << '\n';
        out << std::flush;
      });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_TRUE(sink.Flush(10s));
    EXPECT_EQ(sink.Dropped(), 0u);
  }
  const std::vector<std::string> lines = Lines(pipe.ReadAll());  // all there once flushed
  EXPECT_EQ(std::set<std::string>(lines.begin(), lines.end()), expected);
  EXPECT_EQ(lines.size(), expected.size());
}

}  // namespace
