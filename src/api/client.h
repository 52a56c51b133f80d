#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>
#include <vector>

#include "api/http.h"
#include "api/records.h"
#include "base/byte_chunks.h"
#include "base/result.h"
#include "shell/services.h"

namespace orlune::api {

// An authenticated JSON request to the service, with the base address and token from storage.
Result<nlohmann::json> authed_request(const shell::Services& app, std::string_view method,
                                      std::string_view path,
                                      const std::optional<nlohmann::json>& body);

// Uploads one WAV recording, read from its blocks where they lie, and returns the service's
// transcription. An empty token means not signed in.
Result<TranscribeResponse> transcribe(std::string_view base, std::string_view token,
                                      std::string_view language, std::string_view prompt,
                                      const ByteChunks& wav);

// The two exchanges above with the base address, token and client options given; the
// program itself always goes through the calls above.
Result<nlohmann::json> request_json(std::string_view base, std::string_view token,
                                    std::string_view method, std::string_view path,
                                    const std::optional<nlohmann::json>& body,
                                    const ClientOptions& options = {});
Result<TranscribeResponse> transcribe_with(std::string_view base, std::string_view token,
                                           std::string_view language, std::string_view prompt,
                                           const ByteChunks& wav, const ClientOptions& options);

}  // namespace orlune::api
