#pragma once

#include <memory>
#include <string_view>

#include "shell/app_handle.h"
#include "shell/kv_store.h"
#include "shell/result.h"

namespace orlune::settings {

// The store files this module keeps in the application data folder.
inline constexpr std::string_view kSettingsFile = "settings.json";
inline constexpr std::string_view kLegacySecureFile = "secure.json";

inline Result<std::shared_ptr<kv::Store>> open_store(const AppHandle& app, std::string_view name) {
  if (!app.stores) return std::unexpected("the key-value store is not available");
  return kv::open(*app.stores, name);
}

}  // namespace orlune::settings
