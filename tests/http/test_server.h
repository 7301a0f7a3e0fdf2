// A real http::Server on 127.0.0.1 with a free port, serving on its own
// thread for the length of one test.
#pragma once

#include <dirent.h>

#include <chrono>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "http/http.h"

namespace httptest {

class TestServer final {
 public:
  TestServer(http::Handler handler, http::ServerOptions options = {})
      : server_(options, std::move(handler)) {
    const errors::Error err = server_.Listen("127.0.0.1:0");
    EXPECT_FALSE(err) << err.Text();
    std::promise<void> served;
    served_ = served.get_future();
    thread_ = std::thread([this, served = std::move(served)]() mutable {
      serve_error_ = server_.Serve();
      served.set_value();
    });
  }
  ~TestServer() {
    server_.Stop();
    thread_.join();
  }
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  uint16_t Port() const { return server_.Port(); }
  void Shutdown(std::chrono::milliseconds grace) { server_.Shutdown(grace); }
  // Serve has returned, or does so within `within`.
  bool Served(std::chrono::milliseconds within) {
    return served_.wait_for(within) == std::future_status::ready;
  }

 private:
  http::Server server_;
  errors::Error serve_error_;
  std::future<void> served_;
  std::thread thread_;
};

// Descriptors this process holds; a leaked connection shows here.
inline int OpenDescriptors() {
  int count = 0;
  if (DIR* dir = opendir("/proc/self/fd")) {
    while (readdir(dir) != nullptr) ++count;
    closedir(dir);
  }
  return count;
}

// Waits (bounded) until the process holds at most `limit` descriptors.
inline bool DescriptorsDropTo(int limit, std::chrono::milliseconds within) {
  const auto deadline = std::chrono::steady_clock::now() + within;
  while (OpenDescriptors() > limit) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace httptest
