// The program entry: loads the templates, builds the routes and serves HTTP on
// the loopback interface until the listener fails or a stop signal comes.
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <thread>

#include <gnutls/gnutls.h>

#include "activation.h"
#include "date/date.h"
#include "http/http.h"
#include "logging/logging.h"
#include "readiness.h"
#include "server/server.h"

// The allocator's settings (jemalloc reads this variable at start). Its
// background thread hands pages freed after a large page back to the system
// even while the site is idle; with glibc's allocator every thread kept its
// largest working set for good. A few arenas shared by the loops (their
// thread caches take the common sizes) and a one-second decay keep a run of
// big pages from leaving each loop its own high-water mark: after a
// 20,000-article day requested 100 times RSS went from 3.0x to 0.8x of one
// request's peak.
extern "C" const char* malloc_conf;
const char* malloc_conf = "background_thread:true,narenas:4,dirty_decay_ms:1000,muzzy_decay_ms:0";

// gnutls is in the process only as the TLS of libpq's LDAP library, which
// initialises it itself before any use (gnutls_global_init). Its start-up at
// load (ASN.1 tables, crypto back-ends, system priorities) would otherwise
// cost about 0.6 MB for a library the site never calls.
extern "C" {
GNUTLS_SKIP_GLOBAL_INIT
}

namespace {

constexpr std::string_view kListenAddress = "127.0.0.1:8080";
// How long the lines still queued for standard output may hold up an exit:
// a reader that has stopped reading must not keep a stopped site alive.
constexpr auto kLogFlushWait = std::chrono::seconds(1);
// How long a stop waits for the responses in progress. The write time-out
// ends any response 15 s after its request anyway: waiting longer gains
// nothing, and less would cut responses that can still finish.
constexpr auto kShutdownGrace = std::chrono::seconds(15);

// The one fatal path: a line with the local time on standard error, exit 1.
[[noreturn]] void fatal(const errors::Error& err) {
  logging::Stdout().Flush(kLogFlushWait);
  std::cerr << date::Format(date::Now(), "2006/01/02 15:04:05") << ' ' << err.Text() << std::endl;
  std::_Exit(1);
}

// Every open connection holds a descriptor; 10,000 of them need more than
// the usual soft limit.
void raiseFileLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);
}

sigset_t stopSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  return signals;
}

// The first stop signal starts an orderly stop; a second one means the
// operator will not wait, and the process ends at once.
void awaitStopSignals(sigset_t signals, http::Server& site) {
  int signal = 0;
  if (sigwait(&signals, &signal) != 0) return;
  site.Shutdown(kShutdownGrace);
  if (sigwait(&signals, &signal) != 0) return;
  std::_Exit(128 + signal);
}

}  // namespace

int main() {
  // A log line whose reader has gone is dropped: a write to a closed pipe
  // then fails instead of ending the process.
  std::signal(SIGPIPE, SIG_IGN);
  raiseFileLimit();
  // Blocked before any thread starts, so that only the waiting thread takes them.
  const sigset_t signals = stopSignals();
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  // Diagnostic lines go through queues with writers of their own, so that
  // an output nobody reads never holds up a request or a stop.
  server::LoadTemplates(logging::Stream(logging::Stdout()), logging::Stream(logging::Stderr()));
  // The start-up lines are out before the site answers, as long as the
  // output is read at all.
  logging::Stdout().Flush(kLogFlushWait);
  logging::Stderr().Flush(kLogFlushWait);
  const auto [router, routesErr] = server::CreateRoutes();
  if (routesErr) fatal(routesErr);

  http::ServerOptions options;  // 15 s read and write time-outs, 1 MiB of headers
  options.loops = http::DefaultLoopCount();
  // The store's connection budget is shared among the loops the site runs.
  server::UseLoops(options.loops);
  http::Server site(options, [&router = router](http::ResponseWriter& w, http::Request& r) {
    return router.ServeHTTP(w, r);
  });
  // Under the service manager the socket outlives the process, so
  // connections made while it restarts wait in the backlog.
  const int handed = activation::HandedListener();
  if (errors::Error err = handed >= 0 ? site.ListenOn(handed) : site.Listen(kListenAddress)) fatal(err);
  readiness::NotifyListening();
  std::thread(awaitStopSignals, signals, std::ref(site)).detach();
  if (errors::Error err = site.Serve()) fatal(err);

  // Stopped by a signal. Whatever still runs past the grace is abandoned:
  // the site only reads, so there is nothing to put away.
  logging::Stdout().Flush(kLogFlushWait);
  logging::Stderr().Flush(kLogFlushWait);
  std::_Exit(0);
}
