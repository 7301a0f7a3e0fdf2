// Named zones from the system's time-zone database, read once per name.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <map>
#include <optional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "date/date.h"
#include "date/detail/zone.h"

namespace date {
namespace {

constexpr std::string_view kZoneDirectory = "/usr/share/zoneinfo/";
constexpr std::string_view kUtcName = "UTC";
constexpr std::size_t kMaxNameLength = 255;
// Real TZif files are a few KiB; anything far larger is not one.
constexpr off_t kMaxFileSize = 256 * 1024;
// Names come from database sessions, a handful per process; beyond this
// many, zones are still loaded but no longer kept.
constexpr std::size_t kMaxCachedNames = 64;

using ZoneResult = errors::Result<std::shared_ptr<const Zone>>;

// A name that stays inside the zone directory: relative, without "..", and
// without a NUL that would cut the path short.
bool IsSafeName(std::string_view name) {
  return !name.empty() && name.size() <= kMaxNameLength && name.front() != '/' &&
         name.front() != '\\' && name.find("..") == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

// The file's bytes, or nullopt when it cannot be read as a regular file.
std::optional<std::string> ReadZoneFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::optional<std::string> data;
  struct stat info {};
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size <= kMaxFileSize) {
    std::string bytes(static_cast<std::size_t>(info.st_size), '\0');
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    if (done == bytes.size()) data = std::move(bytes);
  }
  ::close(fd);
  return data;
}

ZoneResult ReadZone(std::string_view name) {
  if (name == kUtcName) return {Zone::Fixed(kUtcName, {0, false, std::string(kUtcName)}), {}};
  if (!IsSafeName(name)) return {nullptr, errors::Error::New("time: invalid location name")};
  std::optional<std::string> data = ReadZoneFile(std::string(kZoneDirectory) + std::string(name));
  if (!data) return {nullptr, errors::Error::New("unknown time zone " + std::string(name))};
  return Zone::Parse(name, *data);
}

}  // namespace

namespace detail {

std::shared_ptr<const Zone> LocalZoneFile(const char* tz) {
  constexpr std::string_view kDefaultLocal = "/etc/localtime";
  if (std::getenv("TZDIR") != nullptr) return nullptr;
  std::string path;
  if (tz == nullptr) {
    path = kDefaultLocal;
  } else {
    std::string_view name(tz);
    if (!name.empty() && name.front() == ':') name.remove_prefix(1);
    if (name.empty()) return nullptr;
    if (name.front() == '/') {
      if (name.find("..") != std::string_view::npos) return nullptr;
      path = name;
    } else {
      if (!IsSafeName(name)) return nullptr;
      path = std::string(kZoneDirectory) + std::string(name);
    }
  }
  static std::mutex mutex;
  static std::map<std::string, std::shared_ptr<const Zone>, std::less<>> cache;
  {
    const std::lock_guard<std::mutex> lock(mutex);
    if (const auto it = cache.find(path); it != cache.end()) return it->second;
  }
  std::shared_ptr<const Zone> zone;
  if (std::optional<std::string> data = ReadZoneFile(path)) {
    auto parsed = Zone::Parse(path, *data);
    if (!parsed.error) zone = std::move(parsed.value);
  }
  const std::lock_guard<std::mutex> lock(mutex);
  if (cache.size() < kMaxCachedNames) cache.emplace(path, zone);
  return zone;
}

}  // namespace detail

errors::Result<std::shared_ptr<const Zone>> LoadZone(std::string_view name) {
  static std::mutex mutex;
  static std::map<std::string, ZoneResult, std::less<>> cache;
  {
    const std::lock_guard<std::mutex> lock(mutex);
    if (const auto it = cache.find(name); it != cache.end()) return it->second;
  }
  // Read outside the lock; a thread that raced ahead wins and both agree.
  ZoneResult loaded = ReadZone(name);
  const std::lock_guard<std::mutex> lock(mutex);
  if (const auto it = cache.find(name); it != cache.end()) return it->second;
  if (cache.size() < kMaxCachedNames) cache.emplace(std::string(name), loaded);
  return loaded;
}

Time InZone(const Time& t, const Zone& zone) {
  const detail::Period& period = zone.At(UnixSeconds(t));
  return InZone(t, period.offset_seconds, period.abbreviation);
}

Time NameZone(const Time& t, const Zone& zone) {
  const Time named = InZone(t, zone);
  return named.offset_seconds == t.offset_seconds ? named : t;
}

Time NameZone(const Time& t, std::string_view zone_name) {
  const auto [zone, err] = LoadZone(zone_name);
  if (err) return t;
  return NameZone(t, *zone);
}

}  // namespace date
