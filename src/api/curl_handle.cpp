/*
 * Starts libcurl once per process, parses addresses and prepares easy handles with the protocol
 * and certificate settings in place. Callers parse the address first and keep it alive, because
 * the handle borrows it.
 */
#include "api/curl_handle.h"

namespace orlune::api {

bool curl_ready() {
  // A failure is kept as well: later calls return false without trying again.
  static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return ready;
}

Result<UrlPtr> parse_url(const std::string& url) {
  UrlPtr parsed(curl_url());
  if (!parsed) return std::unexpected(std::string(curl_easy_strerror(CURLE_OUT_OF_MEMORY)));
  if (auto code = curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0); code != CURLUE_OK)
    return std::unexpected(std::string(curl_url_strerror(code)));
  return parsed;
}

Result<CurlPtr> new_exchange(CURLU* url, const std::string& ca_file) {
  if (!curl_ready()) return std::unexpected(std::string(curl_easy_strerror(CURLE_FAILED_INIT)));
  CurlPtr curl(curl_easy_init());
  if (!curl) return std::unexpected(std::string(curl_easy_strerror(CURLE_FAILED_INIT)));
  CURL* h = curl.get();
  curl_easy_setopt(h, CURLOPT_CURLU, url);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  // Keeps libcurl from using signals for timeouts, which is unsafe with several threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!ca_file.empty()) {
    curl_easy_setopt(h, CURLOPT_CAINFO, ca_file.c_str());
    // Clears the default certificate directory, which would otherwise be trusted besides the given
    // file.
    curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
  }
  return curl;
}

}  // namespace orlune::api
