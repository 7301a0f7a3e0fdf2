// The connection to the article database: fixed settings (only the password
// comes from the deployment) and one process-wide pool from which each
// request takes a store handle.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "errors/errors.h"
#include "pg/pg.h"

namespace database {

inline constexpr int port = 5432;
// Holds the database password; unset means none is passed, and libpq's
// password file applies.
inline constexpr std::string_view kPasswordVariable = "TABLOTEKA_DB_PASSWORD";

// A request's access to the store: takes one pooled connection at its first
// statement and gives it back when destroyed.
using StoreHandle = pg::Handle;

// Where and as whom to connect. The defaults are the program's fixed values.
struct Settings {
  std::string host = "localhost";
  int port = database::port;
  std::string user = "tabloteka";
  std::string dbname = "tablotekaweb";
  std::string sslmode = "disable";
  std::optional<std::string> password;  // passed verbatim, as its own keyword
};

// The fixed settings with the password read from kPasswordVariable.
Settings FixedSettings();

// A pool of connections made with some settings. The program uses one, made
// with FixedSettings() by Connect(); tests make their own.
class Store final {
 public:
  explicit Store(const Settings& settings, size_t max_connections = pg::Pool::DefaultSize());
  // A handle of this store's pool; never fails. Connection and login errors
  // come from the handle's first statement, with libpq's text.
  errors::Result<StoreHandle> Connect() const;

 private:
  pg::Pool pool_;
};

// A handle of the process-wide store, created with FixedSettings() at the
// first call. Never fails; errors come at the first statement.
errors::Result<StoreHandle> Connect();

}  // namespace database
