#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>
#include <vector>

#include "api/records.h"
#include "shell/app_handle.h"
#include "shell/result.h"

namespace orlune::api {

// An authenticated JSON request to the service, with the base address and token from storage.
Result<nlohmann::json> authed_request(const AppHandle& app, std::string_view method,
                                      std::string_view path,
                                      const std::optional<nlohmann::json>& body);

// Uploads one WAV recording and returns the service's transcription.
Result<TranscribeResponse> transcribe(std::string_view base, std::string_view token,
                                      std::string_view language, std::string_view prompt,
                                      std::vector<std::uint8_t> wav);

}  // namespace orlune::api
