// The fake Orlune service as a process, for tests that run the real program:
//   orlune_fake_service [--url-file PATH] [--text TEXT] [--text-file PATH] [--token TOKEN]
//                       [--payment-statuses pending,paid] [--request-log PATH]
//                       [--tls-cert PATH --tls-key PATH]
// Prints its URL as the first line of standard output (and writes it to --url-file), answers
// with the service's default answers until SIGTERM or SIGINT. --request-log appends one JSON
// line per request: method, target, headers, and the body (text) or its multipart parts.
#include <signal.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/fake_service.h"

namespace {

using orlune::test::RecordedRequest;

std::vector<std::string> split_commas(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= text.size()) {
    auto end = text.find(',', start);
    if (end == std::string::npos) end = text.size();
    out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

std::string log_line(const RecordedRequest& request) {
  nlohmann::ordered_json line;
  line["method"] = request.method;
  line["target"] = request.target;
  line["headers"] = nlohmann::ordered_json::array();
  for (const auto& [name, value] : request.headers) line["headers"].push_back({name, value});
  if (auto parts = orlune::test::split_multipart(request)) {
    line["parts"] = nlohmann::ordered_json::array();
    for (const auto& part : *parts) {
      nlohmann::ordered_json p;
      p["name"] = part.name;
      p["filename"] = part.filename ? nlohmann::ordered_json(*part.filename) : nullptr;
      p["contentType"] = part.content_type ? nlohmann::ordered_json(*part.content_type) : nullptr;
      p["size"] = part.data.size();
      if (!part.filename) p["text"] = part.data;
      line["parts"].push_back(std::move(p));
    }
  } else {
    line["body"] = request.body;
  }
  return line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

int usage() {
  std::cerr << "usage: orlune_fake_service [--url-file PATH] [--text TEXT] [--text-file PATH]\n"
               "  [--token TOKEN] [--payment-statuses a,b] [--request-log PATH]\n"
               "  [--tls-cert PATH --tls-key PATH]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::filesystem::path url_file, text_file, request_log;
  std::optional<std::string> text, token, statuses;
  orlune::test::FakeServiceOptions options;
  options.keep_requests = false;  // long runs of large uploads would pile up
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (i + 1 >= argc) return usage();
    std::string value = argv[++i];
    if (arg == "--url-file")
      url_file = value;
    else if (arg == "--text")
      text = value;
    else if (arg == "--text-file")
      text_file = value;
    else if (arg == "--token")
      token = value;
    else if (arg == "--payment-statuses")
      statuses = value;
    else if (arg == "--request-log")
      request_log = value;
    else if (arg == "--tls-cert")
      options.cert_file = value;
    else if (arg == "--tls-key")
      options.key_file = value;
    else
      return usage();
  }

  // Blocked before any thread starts, so that every thread inherits the mask and sigwait
  // below is the one place these signals arrive.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  std::mutex log_mutex;
  std::ofstream log;
  if (!request_log.empty()) {
    log.open(request_log, std::ios::app);
    if (!log) {
      std::cerr << "orlune_fake_service: cannot open " << request_log << "\n";
      return 1;
    }
    options.on_request = [&](const RecordedRequest& request) {
      std::string line = log_line(request);
      std::lock_guard lock(log_mutex);
      log << line << '\n' << std::flush;
    };
  }

  orlune::test::FakeService service(std::move(options));
  if (text) service.set_transcribe_text(*text);
  if (!text_file.empty()) service.set_transcribe_text_file(text_file);
  if (token) service.require_token(*token);
  if (statuses) service.set_payment_statuses(split_commas(*statuses));

  if (!url_file.empty()) {
    // Written whole under another name first, so a reader never sees half a URL.
    auto partial = url_file;
    partial += ".partial";
    std::ofstream(partial) << service.url() << '\n';
    std::filesystem::rename(partial, url_file);
  }
  std::cout << service.url() << std::endl;

  int received = 0;
  sigwait(&stop_signals, &received);
  return 0;
}
