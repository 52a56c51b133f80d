#pragma once

#include <memory>
#include <string_view>

#include "base/kv_store.h"
#include "base/result.h"
#include "shell/services.h"

namespace orlune::settings {

// The store files this module keeps in the application data folder.
inline constexpr std::string_view kSettingsFile = "settings.json";
inline constexpr std::string_view kLegacySecureFile = "secure.json";

inline Result<std::shared_ptr<kv::Store>> open_store(const shell::Services& app,
                                                     std::string_view name) {
  return kv::open(app.stores, name);
}

}  // namespace orlune::settings
