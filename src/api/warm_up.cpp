/*
 * Keeps a connection to the service open in the connection cache while a recording runs, by
 * sending a request without a body and ignoring what comes back. The background entry claims a
 * flag and starts a detached thread, which warms up, sleeps until shortly before the announced
 * keep-alive ends, looks at the recording flag and warms up again. Each round's result sets the
 * next sleep, so one round that fails or brings no keep-alive ends the loop.
 */
#include "api/warm_up.h"

#include <system_error>
#include <thread>

#include "api/connection_cache.h"
#include "api/curl_handle.h"
#include "settings/settings.h"

namespace orlune::api {

namespace {

constexpr std::chrono::seconds kWarmUpLimit{10};

// libcurl hands over the bytes without a terminating null, hence the explicit length. Returning
// fewer bytes than it gave would make it abort the transfer.
size_t on_header(char* data, size_t size, size_t count, void*) {
  note_header_line(std::string_view(data, size * count));
  return size * count;
}

// Without a write callback libcurl would print a body to standard output.
size_t ignore_body(char*, size_t size, size_t count, void*) {
  return size * count;
}

// True from the call that claims it until that call's thread leaves its loop or could not be
// started.
std::atomic<bool> warming{false};

}  // namespace

std::optional<std::chrono::seconds> warm_up_connection(std::string_view base,
                                                       std::string_view token,
                                                       const ClientOptions& options) {
  if (token.empty()) return std::nullopt;
  auto url = parse_url(join_url(base, "/v1/transcribe"));
  if (!url) return std::nullopt;
  auto curl = new_exchange(url->get(), options.ca_file);
  if (!curl) return std::nullopt;
  CURL* h = curl->get();
  use_connection_cache(h);
  curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  // curl_easy_setopt is variadic and converts nothing, so the 10 seconds go in as a long of 10000
  // milliseconds.
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS,
                   static_cast<long>(std::chrono::milliseconds(kWarmUpLimit).count()));
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, ignore_body);
  if (curl_easy_perform(h) != CURLE_OK) return std::nullopt;
  return service_keep_alive();
}

void keep_connection_warm(const shell::Services& app, const std::atomic<bool>& recording,
                          const ClientOptions& options) {
  auto token = settings::load_token(app);
  if (!token || token->empty()) return;
  const std::string base = settings::load_settings(app).apiBaseUrl;
  auto keep_alive = warm_up_connection(base, *token, options);
  // A keep-alive of 5 s gives a sleep of 4 s; one of 1 s would give 0 and is raised to 1 s.
  while (keep_alive && recording.load()) {
    // A second before the service would close it, and never busier than once a second.
    std::this_thread::sleep_for(
        std::max(*keep_alive - std::chrono::seconds(1), std::chrono::seconds(1)));
    // The recording may have ended during the sleep, and then another request would serve nobody.
    if (!recording.load()) break;
    keep_alive = warm_up_connection(base, *token, options);
  }
}

void keep_connection_warm_in_background(const shell::Services& app,
                                        Ref<std::atomic<bool>> recording) {
  // exchange tests and claims the flag in one step, so two callers at once cannot both start a
  // thread.
  if (warming.exchange(true)) return;  // the running one serves this recording too
  try {
    // Captured by value: the detached thread can outlive the references the caller passed.
    std::thread([app, recording] {
      keep_connection_warm(app, *recording);
      warming.store(false);
    }).detach();
  } catch (const std::system_error&) {
    warming.store(false);  // no warm-up: the upload connects as it would have anyway
  }
}

}  // namespace orlune::api
