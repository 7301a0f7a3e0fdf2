// Settings of the throwaway cluster that the `pg` test fixture started, and
// helpers to run asynchronous code on a test's own event loop.
#pragma once

// Boost 1.74's awaitable.hpp uses std::exchange without including <utility>.
#include <utility>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <cstdlib>
#include <exception>
#include <optional>
#include <string>
#include <utility>

#include "pg/pg.h"
#include "support/run_on.h"

namespace pgtest {

inline std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

inline std::string Port() { return Env("TEST_PG_PORT"); }
inline std::string Password() { return Env("TABLOTEKA_DB_PASSWORD"); }

inline pg::Params Params(const std::string& port = Port(), const std::string& password = Password()) {
  return {{"host", "localhost"},      {"port", port},         {"user", "tabloteka"},
          {"dbname", "tablotekaweb"}, {"sslmode", "disable"}, {"password", password}};
}

// A loopback port that nothing listens on: bound, read, and closed again.
inline int ClosedPort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    if (fd >= 0) close(fd);
    return 0;
  }
  close(fd);
  return ntohs(addr.sin_port);
}

// Restarts the cluster (fast), cutting every open connection.
inline bool RestartServer() {
  const std::string command =
      "bash '" + Env("TEST_PG_SCRIPT") + "' restart '" + Env("TEST_PG_DIR") + "' >/dev/null";
  return std::system(command.c_str()) == 0;
}

// Runs `sql` as the cluster's superuser (over its unix socket).
inline bool AsSuperuser(const std::string& sql) {
  const std::string command = "bash '" + Env("TEST_PG_SCRIPT") + "' psql '" + Env("TEST_PG_DIR") + "' " +
                              Port() + " -q -c \"" + sql + "\" >/dev/null";
  return std::system(command.c_str()) == 0;
}

using testsupport::RunOn;
using testsupport::RunTogether;

}  // namespace pgtest
