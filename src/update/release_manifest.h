#pragma once

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"
#include "update/version.h"

namespace orlune::update {

// Where a release's archive is and its minisign signature (base64 of the .minisig file).
struct ReleaseDownload {
  std::string url;
  std::string signature;
  friend bool operator==(const ReleaseDownload&, const ReleaseDownload&) = default;
};

// The JSON object an update endpoint answers with, in flat form (one "url" and "signature")
// or per-platform form ("platforms": key → download).
struct ReleaseManifest {
  Version version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::optional<ReleaseDownload> flat;               // flat form
  std::map<std::string, ReleaseDownload> platforms;  // per-platform form
  bool per_platform = false;
};

Result<ReleaseManifest> read_release_manifest(const nlohmann::json& json);

// The download of the first platform key the release has (per-platform form), or the flat
// one. Fails naming the keys when the release has nothing for this platform.
Result<ReleaseDownload> select_download(const ReleaseManifest& release,
                                        std::span<const std::string> platform_keys);

// "linux-x86_64-app" then "linux-x86_64".
std::vector<std::string> platform_keys(std::string_view target, std::string_view arch,
                                       std::string_view bundle_type);

}  // namespace orlune::update
