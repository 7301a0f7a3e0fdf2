#include "readiness.h"

#include <dlfcn.h>
#include <systemd/sd-daemon.h>

#include <cstdlib>

namespace readiness {

namespace {

// libsystemd and the six libraries it brings cost about 0.9 MB of resident
// memory for one call at start, so the library is loaded only when a
// service manager waits for the call, and let go after it.
constexpr const char* kLibsystemd = "libsystemd.so.0";

}  // namespace

void NotifyListening() {
  if (std::getenv("NOTIFY_SOCKET") == nullptr) return;
  void* library = dlopen(kLibsystemd, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) return;
  // A manager that cannot be told only delays its own view of the start;
  // serving goes on regardless, so the result is not looked at.
  if (auto* notify = reinterpret_cast<decltype(&sd_notify)>(dlsym(library, "sd_notify"))) {
    (void)notify(0, "READY=1");
  }
  dlclose(library);
}

}  // namespace readiness
