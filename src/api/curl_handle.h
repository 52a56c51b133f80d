#pragma once

#include <curl/curl.h>

#include <string>

#include "base/c_handle.h"
#include "base/result.h"

namespace orlune::api {

// What every exchange of the client starts from: libcurl's global set-up, owners of its
// handles, and the address parsed the one safe way.
using CurlPtr = CHandle<CURL, curl_easy_cleanup>;
using HeadersPtr = CHandle<curl_slist, curl_slist_free_all>;
using MimePtr = CHandle<curl_mime, curl_mime_free>;
using UrlPtr = CHandle<CURLU, curl_url_cleanup>;

// curl_global_init is not safe to race with other threads; the first call runs it once.
bool curl_ready();

// The address parsed without guessing a scheme: libcurl would read "api.example.com" as plain
// http and send a token unencrypted. Fails with libcurl's description.
Result<UrlPtr> parse_url(const std::string& url);

// An easy handle for one exchange over http or https, with certificate checks on and the
// test builds' own trusted certificate file when one is given; `url` must outlive it.
Result<CurlPtr> new_exchange(CURLU* url, const std::string& ca_file);

}  // namespace orlune::api
