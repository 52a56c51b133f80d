// Kept apart from the exchange itself so that code using only the exchange does not pull in
// the settings and token storage.
#include "api/client.h"
#include "settings/settings.h"

namespace orlune::api {

Result<nlohmann::json> authed_request(const shell::Services& app, std::string_view method,
                                      std::string_view path,
                                      const std::optional<nlohmann::json>& body) {
  auto settings = settings::load_settings(app);
  auto token = settings::load_token(app);
  if (!token || token->empty()) return std::unexpected(std::string("not signed in"));
  return request_json(settings.apiBaseUrl, *token, method, path, body);
}

}  // namespace orlune::api
