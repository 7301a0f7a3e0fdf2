#include "activation.h"

#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <string_view>

namespace activation {

namespace {

// The protocol's first descriptor (SD_LISTEN_FDS_START). Read by hand: the
// few lines spare loading libsystemd when no manager hands anything over.
constexpr int kFirstHanded = 3;

long number(const char* text) {
  if (text == nullptr) return -1;
  const std::string_view s(text);
  long value = -1;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  return ec == std::errc() && end == s.data() + s.size() ? value : -1;
}

}  // namespace

int HandedListener() {
  const long pid = number(std::getenv("LISTEN_PID"));
  const long count = number(std::getenv("LISTEN_FDS"));
  unsetenv("LISTEN_PID");
  unsetenv("LISTEN_FDS");
  unsetenv("LISTEN_FDNAMES");
  if (pid != static_cast<long>(getpid()) || count < 1) return -1;
  // Handed over inheritable; nothing this process starts should hold it.
  fcntl(kFirstHanded, F_SETFD, FD_CLOEXEC);
  return kFirstHanded;
}

}  // namespace activation
