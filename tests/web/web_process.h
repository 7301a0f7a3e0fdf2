// Runs the real web binary for end-to-end tests: in a working directory of
// the test's choosing (which decides the templates it finds), with its
// standard output and error captured, stopped by PID when the test ends.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace webtest {

class WebProcess final {
 public:
  // Where the program's standard output goes: a file read by Stdout(), a
  // pipe whose reading end is already closed (every write to it fails), or
  // a pipe that nobody reads until the test calls ReadPipe.
  enum class Output { kFile, kClosedPipe, kUnreadPipe };

  // Starts `binary` in `workdir` with `env` added to the environment.
  WebProcess(const std::string& binary, const std::filesystem::path& workdir,
             const std::vector<std::string>& env, Output output = Output::kFile);
  ~WebProcess();
  WebProcess(const WebProcess&) = delete;
  WebProcess& operator=(const WebProcess&) = delete;

  // Waits until this process listens on 127.0.0.1:`port` (another program
  // answering there does not count) or the process ended.
  bool WaitUntilListening(int port, std::chrono::milliseconds limit);
  // Waits for the process to end; its exit status, or -1 on time-out.
  int WaitForExit(std::chrono::milliseconds limit);
  // Ends the process (SIGTERM, then SIGKILL) if it still runs.
  void Stop();
  // Sends `signal` to the process if it still runs.
  void Signal(int signal);
  pid_t Pid() const { return pid_; }

  std::string Stdout() const;
  // Stdout() once it holds `text`, or after `limit`: the program writes its
  // lines from a thread of their own, a moment after the request.
  std::string StdoutWith(std::string_view text, std::chrono::milliseconds limit) const;
  // For kUnreadPipe: reads the pipe until `text` has come (or the program's
  // end, or `limit`) and returns what was read.
  std::string ReadPipe(std::string_view text, std::chrono::milliseconds limit);
  std::string Stderr() const;
  // Stderr() once it holds `text`, or after `limit`, as StdoutWith.
  std::string StderrWith(std::string_view text, std::chrono::milliseconds limit) const;

 private:
  pid_t pid_ = -1;
  int exit_status_ = -1;
  int pipe_ = -1;  // kUnreadPipe's reading end
  std::filesystem::path out_path_, err_path_;
};

}  // namespace webtest
