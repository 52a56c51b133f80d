#pragma once

#include <filesystem>

#include "base/result.h"
#include "core/sqlite.h"

namespace orlune::service {

// The database inside the data folder.
inline constexpr const char* kDatabaseFile = "service.sqlite3";

// Opens the service's database in `data_dir` (creating the folder and the tables), in WAL
// mode so that `orlune-service pay` can write while the server runs.
Result<Database> open_store(const std::filesystem::path& data_dir);

}  // namespace orlune::service
