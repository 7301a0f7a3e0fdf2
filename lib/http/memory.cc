// How much the process may hold for its clients, from the memory it may use.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <string>

#include "http/http.h"

namespace http {
namespace {

constexpr std::size_t kMiB = std::size_t{1} << 20;
constexpr std::size_t kMaxBound = 256 * kMiB;
constexpr std::size_t kMinBound = 16 * kMiB;

// A number from the first line of `path`; "max", absent or unreadable: none.
std::size_t ReadLimit(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  if (!std::getline(in, line)) return SIZE_MAX;
  std::size_t value = 0;
  auto [end, ec] = std::from_chars(line.data(), line.data() + line.size(), value);
  return ec == std::errc() && end != line.data() ? value : SIZE_MAX;
}

// The least memory limit of the process's cgroup and the cgroups above it,
// for cgroup v2 and v1's memory controller.
std::size_t CgroupLimit() {
  std::ifstream cgroups("/proc/self/cgroup");
  std::size_t least = SIZE_MAX;
  for (std::string line; std::getline(cgroups, line);) {
    std::string base, file;
    if (line.starts_with("0::")) {
      base = "/sys/fs/cgroup";
      file = "/memory.max";
    } else if (const auto at = line.find(":memory:"); at != std::string::npos) {
      base = "/sys/fs/cgroup/memory";
      file = "/memory.limit_in_bytes";
    } else {
      continue;
    }
    std::string path = line.substr(line.find(':', line.find(':') + 1) + 1);
    for (;;) {
      least = std::min(least, ReadLimit(base + path + file));
      if (path.empty() || path == "/") break;
      path.erase(path.rfind('/'));
    }
  }
  return least;
}

std::size_t ResourceLimit(int resource) {
  rlimit limit{};
  if (getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return SIZE_MAX;
  return static_cast<std::size_t>(limit.rlim_cur);
}

}  // namespace

std::size_t DefaultHeldBytesBound() {
  const long pages = sysconf(_SC_PHYS_PAGES), page = sysconf(_SC_PAGESIZE);
  std::size_t memory = pages > 0 && page > 0 ? static_cast<std::size_t>(pages) * static_cast<std::size_t>(page) : SIZE_MAX;
  memory = std::min({memory, CgroupLimit(), ResourceLimit(RLIMIT_AS), ResourceLimit(RLIMIT_DATA)});
  return std::clamp(memory / 4, kMinBound, kMaxBound);
}

}  // namespace http
