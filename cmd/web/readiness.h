// Tells a service manager that started the process with a notification
// socket (systemd's Type=notify) that the site is serving.
#pragma once

namespace readiness {

// Sends READY=1 once the listener is up; does nothing when NOTIFY_SOCKET is
// unset, so a process started by hand or by a test behaves as before.
void NotifyListening();

}  // namespace readiness
