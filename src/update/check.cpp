#include "update/check.h"

#include <nlohmann/json.hpp>

#include "update/endpoint.h"

namespace orlune::update {

Result<std::optional<FoundUpdate>> check_for_update(const CheckConfig& config, const HttpGet& get) {
  if (config.endpoints.empty()) return std::unexpected("Updater does not have any endpoints set.");
  auto current = parse_version(config.current_version);
  if (!current) return std::unexpected(current.error());
  const std::vector<std::string> headers = {"Accept: application/json",
                                            "User-Agent: " + config.user_agent};
  const EndpointValues values{config.current_version, config.target, config.arch,
                              config.bundle_type};

  std::optional<std::string> remembered;
  std::optional<std::pair<ReleaseManifest, std::string>> found;
  for (std::string_view endpoint : config.endpoints) {
    auto reply = get(endpoint_url(endpoint, values), headers);
    if (!reply) {  // nothing came back: try the next endpoint, but keep why
      remembered = reply.error();
      continue;
    }
    if (reply->status < 200 || reply->status > 299) continue;       // other statuses: silently next
    if (reply->status == 204) return std::optional<FoundUpdate>{};  // the server says: none
    nlohmann::json json;
    try {
      json = nlohmann::json::parse(reply->body);
    } catch (const nlohmann::json::exception& e) {
      return std::unexpected(std::string(e.what()));  // a 2xx that is not JSON ends the check
    }
    auto release = read_release_manifest(json);
    if (!release) {
      remembered = release.error();
      continue;
    }
    remembered.reset();
    found.emplace(std::move(*release), std::move(reply->body));
    break;
  }
  if (remembered) return std::unexpected(*remembered);
  if (!found) return std::unexpected("Could not fetch a valid release JSON from the remote");

  // The platform is chosen before the versions are compared: a release without this platform
  // is an error even when it is not newer.
  auto download =
      select_download(found->first, platform_keys(config.target, config.arch, config.bundle_type));
  if (!download) return std::unexpected(download.error());
  if (compare_versions(found->first.version, *current) <= 0) return std::optional<FoundUpdate>{};
  return std::optional<FoundUpdate>{FoundUpdate{
      .version = to_string(found->first.version),
      .current_version = std::string(config.current_version),
      .date = found->first.pub_date,
      .body = found->first.notes,
      .download = std::move(*download),
      .raw_json = std::move(found->second),
  }};
}

}  // namespace orlune::update
