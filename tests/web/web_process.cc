/*
 * Forks and executes a program, captures its output, and waits for or ends it on behalf of a test.
 * The constructor sends standard error to a file in the working directory and standard output to a
 * file or a pipe; the reading methods poll these until the wanted text appears or time runs out.
 * The child's PID is the shared state: WaitForExit reaps the child, stores its status and resets
 * the PID to -1, which turns later signals and stops into no-ops. The destructor drains an unread
 * pipe while it stops the child, and closes the pipe last.
 */
#include "web_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

namespace webtest {
namespace {

// A file that cannot be opened reads as an empty string, so callers can poll before the child has
// created it.
std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The file once it holds `text`, or after `limit`.
std::string fileWith(const std::filesystem::path& path, std::string_view text, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::string out = readFile(path);
  while (out.find(text) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    out = readFile(path);
  }
  // On time-out this is whatever the file held at the last read, so the caller must still check
  // for the text.
  return out;
}

// Whether process `pid` holds the socket listening on 127.0.0.1:`port`: a
// test must talk to the server it started, not to another program that
// answers on the same port.
bool listensOn(pid_t pid, int port) {
  char local_address[32];
  std::snprintf(local_address, sizeof local_address, "0100007F:%04X", port);
  std::set<std::string> sockets;
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // column names
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
    // State 0A is LISTEN. The inode is put in the form that the links under /proc/<pid>/fd show
    // for a socket, so the two can be compared as strings.
    if (local == local_address && state == "0A") sockets.insert("socket:[" + inode + "]");
  }
  if (sockets.empty()) return false;
  std::error_code err;
  for (const auto& fd : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", err)) {
    std::error_code link_err;
    const std::filesystem::path target = std::filesystem::read_symlink(fd.path(), link_err);
    if (!link_err && sockets.contains(target.string())) return true;
  }
  return false;
}

}  // namespace

WebProcess::WebProcess(const std::string& binary, const std::filesystem::path& workdir,
                       const std::vector<std::string>& env, Output output) {
  out_path_ = workdir / "stdout.txt";
  err_path_ = workdir / "stderr.txt";
  int closed_pipe[2] = {-1, -1};
  // Close-on-exec keeps the original pipe descriptors out of the new program; the copy dup2 makes
  // on standard output does not inherit the flag and survives.
  if (output != Output::kFile && ::pipe2(closed_pipe, O_CLOEXEC) == 0) {
    if (output == Output::kClosedPipe) {
      ::close(closed_pipe[0]);
    } else {
      pipe_ = closed_pipe[0];
    }
  }
  pid_ = ::fork();
  if (pid_ == 0) {
    if (::chdir(workdir.c_str()) != 0) ::_exit(126);
    const int out = output != Output::kFile
                        ? closed_pipe[1]
                        : ::open(out_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = ::open(err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Status 126 means the child's setup failed, 127 that the exec itself did. _exit leaves
    // without running the exit handlers or flushing the stdio buffers copied from the parent.
    if (out < 0 || err < 0) ::_exit(126);
    ::dup2(out, STDOUT_FILENO);
    ::dup2(err, STDERR_FILENO);
    for (const std::string& entry : env) ::putenv(const_cast<char*>(entry.c_str()));
    ::execl(binary.c_str(), binary.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // While the parent held a writing end, reads would never report end of file, and the
  // destructor's drain would not finish.
  if (closed_pipe[1] >= 0) ::close(closed_pipe[1]);
}

WebProcess::~WebProcess() {
  if (pipe_ >= 0) ::fcntl(pipe_, F_SETFL, O_NONBLOCK);
  // A program blocked on the pipe could not stop.
  std::thread drain([fd = pipe_] {
    char buf[65536];
    // Only a read of 0, the end of file, ends the loop normally; EAGAIN just means no data yet.
    // Without a pipe, fd is -1 and the thread ends at once.
    for (ssize_t n; fd >= 0 && (n = ::read(fd, buf, sizeof buf)) != 0;) {
      if (n < 0 && errno != EAGAIN) break;
      if (n < 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  Stop();
  drain.join();  // the program's end closed the pipe
  if (pipe_ >= 0) ::close(pipe_);
}

bool WebProcess::WaitUntilListening(int port, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (listensOn(pid_, port)) return true;
    // A zero limit polls once without sleeping. A reaped child yields 0 or more, so -1 here means
    // no exit was seen.
    if (WaitForExit(std::chrono::milliseconds(0)) != -1) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

int WebProcess::WaitForExit(std::chrono::milliseconds limit) {
  if (pid_ <= 0) return exit_status_;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      // Death by a signal is reported as in a shell: SIGTERM, number 15, gives 143.
      exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      // Once reaped, the PID may be reused by the system, so it must not be signalled again.
      pid_ = -1;
      return exit_status_;
    }
    if (std::chrono::steady_clock::now() >= deadline) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void WebProcess::Stop() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  // The PID check limits SIGKILL to a child that has not been reaped.
  if (WaitForExit(std::chrono::seconds(5)) == -1 && pid_ > 0) {
    ::kill(pid_, SIGKILL);
    WaitForExit(std::chrono::seconds(5));
  }
}

void WebProcess::Signal(int signal) {
  if (pid_ > 0) ::kill(pid_, signal);
}

std::string WebProcess::Stdout() const { return readFile(out_path_); }

std::string WebProcess::StdoutWith(std::string_view text, std::chrono::milliseconds limit) const {
  return fileWith(out_path_, text, limit);
}

std::string WebProcess::ReadPipe(std::string_view text, std::chrono::milliseconds limit) {
  std::string got;
  if (pipe_ < 0) return got;
  ::fcntl(pipe_, F_SETFL, O_NONBLOCK);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  char buf[65536];
  // The search covers everything read so far, so text split across two reads is still found.
  while (got.find(text) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    const ssize_t n = ::read(pipe_, buf, sizeof buf);
    if (n == 0) break;
    if (n > 0) {
      got.append(buf, static_cast<std::size_t>(n));
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  return got;
}
std::string WebProcess::Stderr() const { return readFile(err_path_); }

std::string WebProcess::StderrWith(std::string_view text, std::chrono::milliseconds limit) const {
  return fileWith(err_path_, text, limit);
}

}  // namespace webtest
