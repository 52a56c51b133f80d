/*
 * Holds one libcurl share object for the whole process, together with the idle time the service
 * last announced. Setting up a handle attaches it to the share and caps the idle age of a
 * connection it may reuse; response header lines supply that cap, so an announcement affects
 * handles set up after it. The share is built on first use, and when that fails handles go on
 * without it.
 */
#include "api/connection_cache.h"

#include <array>
#include <atomic>
#include <charconv>
#include <mutex>

#include "api/curl_handle.h"
#include "base/c_handle.h"

namespace orlune::api {

namespace {

using SharePtr = CHandle<CURLSH, curl_share_cleanup>;

struct ConnectionCache {
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
  // Declared after the locks so that it is destroyed before them: curl_share_cleanup still calls
  // the lock callbacks, which need the mutexes.
  SharePtr share;
};

void lock_data(CURL*, curl_lock_data data, curl_lock_access, void* arg) {
  static_cast<ConnectionCache*>(arg)->locks[static_cast<std::size_t>(data)].lock();
}

void unlock_data(CURL*, curl_lock_data data, void* arg) {
  static_cast<ConnectionCache*>(arg)->locks[static_cast<std::size_t>(data)].unlock();
}

ConnectionCache& cache() {
  static ConnectionCache instance;
  // Runs once, so a failed set-up is remembered and not retried. The share reaches `instance` only
  // when every option was accepted; otherwise the local owner frees it.
  static const bool ready = [] {
    if (!curl_ready()) return false;
    SharePtr share(curl_share_init());
    if (!share) return false;
    CURLSH* s = share.get();
    bool ok = curl_share_setopt(s, CURLSHOPT_LOCKFUNC, lock_data) == CURLSHE_OK &&
              curl_share_setopt(s, CURLSHOPT_UNLOCKFUNC, unlock_data) == CURLSHE_OK &&
              curl_share_setopt(s, CURLSHOPT_USERDATA, &instance) == CURLSHE_OK &&
              curl_share_setopt(s, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT) == CURLSHE_OK &&
              curl_share_setopt(s, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS) == CURLSHE_OK &&
              curl_share_setopt(s, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION) == CURLSHE_OK;
    if (ok) instance.share = std::move(share);
    return ok;
  }();
  (void)ready;
  return instance;
}

// 0: the service announced nothing.
std::atomic<long> announced_keep_alive{0};

}  // namespace

void use_connection_cache(CURL* handle) {
  ConnectionCache& c = cache();
  if (!c.share) return;  // without a cache each call simply connects anew
  curl_easy_setopt(handle, CURLOPT_SHARE, c.share.get());
  // An announced 5 gives a limit of 4 seconds, while 1 stays 1 instead of becoming 0.
  if (long seconds = announced_keep_alive.load(std::memory_order_relaxed); seconds > 0)
    curl_easy_setopt(handle, CURLOPT_MAXAGE_CONN, seconds > 1 ? seconds - 1 : 1L);
}

void note_header_line(std::string_view line) {
  constexpr std::string_view kName = "keep-alive:";
  if (line.size() <= kName.size()) return;
  for (std::size_t i = 0; i < kName.size(); ++i) {
    char c = line[i] >= 'A' && line[i] <= 'Z' ? static_cast<char>(line[i] - 'A' + 'a') : line[i];
    if (c != kName[i]) return;
  }
  // "timeout=5, max=100": only the timeout matters here.
  std::string_view value = line.substr(kName.size());
  auto at = value.find("timeout=");
  if (at == std::string_view::npos) return;
  value.remove_prefix(at + 8);
  long seconds = 0;
  // Parsing stops at the first non-digit, so "5, max=100" yields 5. No number, an overflow, zero
  // or a negative value leaves the earlier announcement in place.
  auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), seconds);
  if (ec != std::errc() || seconds <= 0) return;
  announced_keep_alive.store(seconds, std::memory_order_relaxed);
}

std::optional<std::chrono::seconds> service_keep_alive() {
  long seconds = announced_keep_alive.load(std::memory_order_relaxed);
  if (seconds <= 0) return std::nullopt;
  return std::chrono::seconds(seconds);
}

}  // namespace orlune::api
