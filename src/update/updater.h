#pragma once

#include <filesystem>
#include <string>

#include "api/http.h"
#include "base/ref.h"
#include "page/manifest.h"
#include "page/page_bridge.h"
#include "shell/events.h"
#include "shell/privileged.h"
#include "update/install.h"

namespace orlune::update {

// What the updater's two shell operations work with.
struct UpdaterSetup {
  page::UpdaterConfig config;  // endpoints and public key, from the manifest
  std::string current_version;
  std::filesystem::path executable;  // the running program, inside the bundle it replaces
  std::filesystem::path fallback_staging;
  api::ClientOptions http;  // the defaults in the program; tests trust their own certificate
  Ref<shell::Events> events;
  Ref<shell::PrivilegedRunner> privileged;
};

// "updater.check" answers null or {rid, version, currentVersion, date, body, rawJson} (rawJson:
// the manifest's text as received);
// "updater.download_and_install" {channel, rid?} downloads the update the last check found,
// sends its progress to the event "updater://progress/<channel>", verifies and installs it.
// Both run on a thread of their own and reply from there.
// "updater.installation" answers at once who installs new versions (installation_name).
page::Operations updater_operations(UpdaterSetup setup);

// The page's name of an installation: "bundle" (the updater installs), "system" (the package
// manager does), "development".
std::string_view installation_name(Installation installation);

// "orlune-updater/<version>".
std::string updater_user_agent(std::string_view version);

}  // namespace orlune::update
