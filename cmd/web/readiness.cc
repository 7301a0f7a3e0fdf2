#include "readiness.h"

#include <systemd/sd-daemon.h>

#include <cstdlib>

namespace readiness {

void NotifyListening() {
  if (std::getenv("NOTIFY_SOCKET") == nullptr) return;
  // A manager that cannot be told only delays its own view of the start;
  // serving goes on regardless, so the result is not looked at.
  (void)sd_notify(0, "READY=1");
}

}  // namespace readiness
