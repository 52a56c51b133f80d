/*
 * Turns an update endpoint's JSON into a ReleaseManifest and picks the download that suits this
 * platform. read_release_manifest checks the fields through small helpers that return an error
 * text naming the bad field, and fills either the flat download or the platform map, with
 * per_platform telling which. select_download then tries the caller's keys in order, which
 * platform_keys builds from the most specific to the most general.
 */
#include "update/release_manifest.h"

namespace orlune::update {

namespace {

using nlohmann::json;

Result<std::string> text_member(const json& object, const char* key, std::string_view where) {
  auto it = object.find(key);
  if (it == object.end())
    return std::unexpected("missing field `" + std::string(key) + "` in " + std::string(where));
  if (!it->is_string())
    return std::unexpected("invalid type for `" + std::string(key) + "` in " + std::string(where) +
                           ": expected a string");
  return it->get<std::string>();
}

Result<std::optional<std::string>> optional_text(const json& object, const char* key) {
  auto it = object.find(key);
  // An absent field and an explicit null both count as "no value"; another type is an error, not
  // silently dropped.
  if (it == object.end() || it->is_null()) return std::optional<std::string>{};
  if (!it->is_string())
    return std::unexpected("invalid type for `" + std::string(key) +
                           "` in the release manifest: expected a string");
  return std::optional<std::string>{it->get<std::string>()};
}

Result<ReleaseDownload> read_download(const json& object, std::string_view where) {
  if (!object.is_object()) return std::unexpected(std::string(where) + " is not an object");
  auto url = text_member(object, "url", where);
  if (!url) return std::unexpected(url.error());
  auto signature = text_member(object, "signature", where);
  if (!signature) return std::unexpected(signature.error());
  return ReleaseDownload{std::move(*url), std::move(*signature)};
}

}  // namespace

Result<ReleaseManifest> read_release_manifest(const json& manifest) {
  if (!manifest.is_object()) return std::unexpected("the release manifest is not a JSON object");
  // "name" stands in only when "version" is absent. With neither present the key stays "version",
  // so the error names the expected field.
  const char* version_key =
      !manifest.contains("version") && manifest.contains("name") ? "name" : "version";
  auto version_text = text_member(manifest, version_key, "the release manifest");
  if (!version_text) return std::unexpected(version_text.error());
  // `bare` is a view into version_text, which must stay alive until the parse is done. "v1.2.0"
  // becomes "1.2.0".
  std::string_view bare = *version_text;
  while (bare.starts_with('v')) bare.remove_prefix(1);
  auto version = parse_version(bare);
  if (!version) return std::unexpected(version.error());

  ReleaseManifest release;
  release.version = std::move(*version);
  auto notes = optional_text(manifest, "notes");
  if (!notes) return std::unexpected(notes.error());
  release.notes = std::move(*notes);
  auto date = optional_text(manifest, "pub_date");
  if (!date) return std::unexpected(date.error());
  release.pub_date = std::move(*date);

  // The mere presence of "platforms" selects this form, and a top-level "url" is then ignored. An
  // empty object is accepted here and fails later in select_download.
  if (auto platforms = manifest.find("platforms"); platforms != manifest.end()) {
    if (!platforms->is_object()) return std::unexpected("`platforms` is not an object");
    release.per_platform = true;
    for (const auto& [key, entry] : platforms->items()) {
      auto download = read_download(entry, "platform `" + key + "`");
      // One malformed entry rejects the whole manifest, even if it belongs to another platform.
      if (!download) return std::unexpected(download.error());
      release.platforms.emplace(key, std::move(*download));
    }
  } else {
    auto download = read_download(manifest, "the release manifest");
    if (!download) return std::unexpected(download.error());
    release.flat = std::move(*download);
  }
  return release;
}

Result<ReleaseDownload> select_download(const ReleaseManifest& release,
                                        std::span<const std::string> keys) {
  // Relies on read_release_manifest having set `flat` whenever per_platform is false; a manifest
  // built by hand must keep that rule.
  if (!release.per_platform) return *release.flat;
  for (const std::string& key : keys)
    if (auto it = release.platforms.find(key); it != release.platforms.end()) return it->second;
  std::string names;
  for (const std::string& key : keys) names += (names.empty() ? "" : ", ") + key;
  return std::unexpected("the platform `" + names +
                         "` was not found in the response `platforms` object");
}

std::vector<std::string> platform_keys(std::string_view target, std::string_view arch,
                                       std::string_view bundle_type) {
  std::string base = std::string(target) + "-" + std::string(arch);
  // The order matters, since select_download takes the first match: an entry for the bundle type
  // wins over the general one.
  return {base + "-" + std::string(bundle_type), base};
}

}  // namespace orlune::update
