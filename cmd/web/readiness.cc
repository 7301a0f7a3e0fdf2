#include "readiness.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace readiness {

namespace {

constexpr std::string_view kReady = "READY=1";

// The manager's notification protocol (sd_notify(3)): one datagram holding
// the state text, sent to the AF_UNIX socket named by NOTIFY_SOCKET, a path
// or, starting with '@', a name in the abstract namespace. The manager takes
// the sender's credentials from the socket itself. The protocol is that
// small and stable, so it is spoken here: linking libsystemd for it would
// load seven libraries into the process, about 0.9 MB of its resident memory.
void send(std::string_view socketName, std::string_view state) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (socketName.size() < 2 || socketName.size() > sizeof(address.sun_path)) return;
  if (socketName[0] != '/' && socketName[0] != '@') return;
  std::memcpy(address.sun_path, socketName.data(), socketName.size());
  if (socketName[0] == '@') address.sun_path[0] = '\0';
  // A path is terminated by the zeroed rest of sun_path or by the length;
  // an abstract name is exactly the bytes given.
  const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + socketName.size());

  const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  (void)sendto(fd, state.data(), state.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&address), length);
  close(fd);
}

}  // namespace

void NotifyListening() {
  const char* socketName = std::getenv("NOTIFY_SOCKET");
  if (socketName == nullptr) return;
  // A manager that cannot be told only delays its own view of the start;
  // serving goes on regardless, so the result is not looked at.
  send(socketName, kReady);
}

}  // namespace readiness
