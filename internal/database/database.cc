#include "database/database.h"

#include <cstdlib>
#include <string>

#include "errors/errors.h"
#include "pg/pg.h"

namespace database {
namespace {

pg::Params ConnectParams(const Settings& settings) {
  pg::Params params = {
      {"host", settings.host},
      {"port", std::to_string(settings.port)},
      {"user", settings.user},
      {"dbname", settings.dbname},
      {"sslmode", settings.sslmode},
  };
  if (settings.password) params.push_back({"password", *settings.password});
  return params;
}

}  // namespace

Settings FixedSettings() {
  Settings settings;
  if (const char* password = std::getenv(std::string(kPasswordVariable).c_str())) {
    settings.password = password;
  }
  return settings;
}

Store::Store(const Settings& settings, size_t max_connections)
    : pool_(ConnectParams(settings), max_connections) {}

errors::Result<StoreHandle> Store::Connect() const { return {pool_.Get(), {}}; }

errors::Result<StoreHandle> Connect() {
  static const Store store(FixedSettings());
  return store.Connect();
}

}  // namespace database
