#pragma once

#include <httplib.h>

#include <mutex>
#include <string>

#include "core/recognizer.h"
#include "core/sqlite.h"

namespace orlune::service {

// What the request handlers share. httplib runs them on a pool of threads: the database
// connection and the decoder each serve one request at a time.
struct ServiceState {
  Database db;
  std::mutex db_mutex;
  Recognizer recognizer;
  std::mutex recognizer_mutex;
  std::string base_url;  // "http://127.0.0.1:PORT", set once the port is bound
};

// The largest upload taken: about 45 minutes of 48 kHz audio.
inline constexpr std::size_t kMaxUploadBytes = 256u << 20;

// Installs every route on `server`. `state` must outlive it.
void install_routes(httplib::Server& server, ServiceState& state);

}  // namespace orlune::service
