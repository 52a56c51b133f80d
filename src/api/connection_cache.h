#pragma once

#include <curl/curl.h>

#include <chrono>
#include <optional>
#include <string_view>

namespace orlune::api {

// The client's connections, shared by the fresh handle of every call: a call finds the
// connection an earlier call or a warm-up left open and skips the TCP and TLS handshakes.
// Name lookups and TLS sessions are shared too, so even a new connection starts sooner.
// Idle connections only sit in the cache: nothing polls them, and libcurl drops the ones
// the service has closed when the next call looks for one.
void use_connection_cache(CURL* handle);

// Reads a response header line; from a "Keep-Alive: timeout=N" the service sent, the cache
// gives up a connection idle for longer (less a second of margin) before the service would
// drop it.
void note_header_line(std::string_view line);

// The idle time the service last announced it keeps a connection for, if it did.
std::optional<std::chrono::seconds> service_keep_alive();

}  // namespace orlune::api
