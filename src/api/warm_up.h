#pragma once

#include <atomic>
#include <chrono>
#include <optional>
#include <string_view>

#include "api/http.h"
#include "base/ref.h"
#include "shell/services.h"

namespace orlune::api {

// Opens a connection to the origin of `base` (or refreshes the one the cache holds) so that
// the next call skips the handshakes: one HEAD of the transcription address, sent without
// the token, whose status does not matter. Nothing at all without a token; a failure is
// silent, and the next call then connects as it would have anyway. Returns the keep-alive
// the service announced, if any.
std::optional<std::chrono::seconds> warm_up_connection(std::string_view base,
                                                       std::string_view token,
                                                       const ClientOptions& options);

// Warms the connection to the stored service address when a token is stored, then, while
// `recording` holds and the service announced a keep-alive, refreshes it shortly before the
// keep-alive runs out so the upload still finds it open. Returns when the recording has
// ended; without a recording or an announced keep-alive it never sleeps, so nothing wakes
// the program once no recording runs.
void keep_connection_warm(const shell::Services& app, const std::atomic<bool>& recording,
                          const ClientOptions& options = {});

// keep_connection_warm on a thread of its own; at most one runs at a time.
void keep_connection_warm_in_background(const shell::Services& app,
                                        Ref<std::atomic<bool>> recording);

}  // namespace orlune::api
