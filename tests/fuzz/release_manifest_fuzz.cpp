// The update endpoint's answer, as it arrives from the network.
#include <cstdint>
#include <string>

#include "fuzz/check.h"
#include "update/release_manifest.h"

using orlune::fuzz::check;
namespace update = orlune::update;

namespace {

// Nested under a platform key or merged into the top level, the object has the same two members,
// so both forms of a release share it.
nlohmann::json download_json(const update::ReleaseDownload& download) {
  return {{"url", download.url}, {"signature", download.signature}};
}

// The manifest as an endpoint would write the release again.
nlohmann::json manifest_json(const update::ReleaseManifest& release) {
  nlohmann::json out = {{"version", update::to_string(release.version)}};
  // An absent optional is left out instead of written as null or as an empty text, so the
  // comparison after the second read can tell absent from empty.
  if (release.notes) out["notes"] = *release.notes;
  if (release.pub_date) out["pub_date"] = *release.pub_date;
  if (release.per_platform) {
    // The empty object goes in first, so a per-platform release with no entries still has its
    // "platforms" member.
    out["platforms"] = nlohmann::json::object();
    for (const auto& [key, download] : release.platforms)
      out["platforms"][key] = download_json(download);
  } else {
    // The flat form has no wrapper: url and signature are merged in beside the version. The
    // dereference relies on the caller having checked that a release which is not per platform has
    // its flat download.
    out.update(download_json(*release.flat));
  }
  return out;
}

bool same_download(const update::ReleaseDownload& a, const update::ReleaseDownload& b) {
  return a.url == b.url && a.signature == b.signature;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto json = nlohmann::json::parse(orlune::fuzz::as_text(data, size), nullptr, false);
  // With exceptions off, malformed input comes back as a discarded value, and such input never
  // reaches the manifest reader.
  if (json.is_discarded()) return 0;
  auto release = update::read_release_manifest(json);
  if (!release) {
    check(!release.error().empty(), "a refusal says why");
    return 0;
  }
  check(release->per_platform != release->flat.has_value(), "one form or the other");

  // A version prints to a text that parses to the same version.
  auto text = update::to_string(release->version);
  auto version = update::parse_version(text);
  check(version.has_value(), "a version prints to a version");
  check(update::compare_versions(*version, release->version) == 0 &&
            update::to_string(*version) == text,
        "a version prints back to an equal one");

  auto again = update::read_release_manifest(manifest_json(*release));
  check(again.has_value(), "a release written again reads");
  check(again->notes == release->notes && again->pub_date == release->pub_date &&
            again->per_platform == release->per_platform &&
            again->platforms.size() == release->platforms.size(),
        "a release written again reads the same");
  // The two maps have equal sizes by now, so finding each key of the first in the second shows
  // that neither has extra platforms.
  for (const auto& [key, download] : release->platforms) {
    auto it = again->platforms.find(key);
    check(it != again->platforms.end() && same_download(it->second, download),
          "every platform reads back");
  }

  auto keys = update::platform_keys("linux", "x86_64", "app");
  auto chosen = update::select_download(*release, keys);
  bool has_key = release->platforms.contains(keys[0]) || release->platforms.contains(keys[1]);
  // A flat release names no platform, so it must give a download whatever the keys are; a
  // per-platform one must hold one of the two.
  check(chosen.has_value() == (!release->per_platform || has_key),
        "a download is chosen exactly when the release has one for this platform");
  // Only the per-platform form has a map to look in. If both keys are there, keys[0] must win over
  // keys[1].
  if (chosen && release->per_platform)
    check(same_download(*chosen, release->platforms.at(
                                     release->platforms.contains(keys[0]) ? keys[0] : keys[1])),
          "the most specific platform key wins");
  return 0;
}
