/*
 * Fetches a release archive into memory and reports progress along the way. The head callback
 * decides from the status whether the body is wanted and reserves room for it; the piece callback
 * then appends each piece and reports it. Both share the local buffer, length and sequence
 * counter. The final message is sent only after the fetch and its status have passed, so a failure
 * shows in the result alone.
 */
#include "update/download.h"

#include <algorithm>

#include "api/fetch.h"

namespace orlune::update {

namespace {

// 1 GiB; it limits only the reservation, and a longer body still grows as pieces arrive.
constexpr std::uint64_t kMostReserved = std::uint64_t{1} << 30;

}  // namespace

Result<std::vector<std::uint8_t>> download_release(const DownloadRequest& request,
                                                   const api::ClientOptions& options,
                                                   const ProgressSink& progress) {
  std::vector<std::uint8_t> body;
  std::optional<std::uint64_t> length;
  std::int64_t seq = 0;
  bool started = false;
  auto send = [&](const char* event, std::optional<nlohmann::ordered_json> data) {
    // With two pieces the numbers run Started 0, Progress 1 and 2, Finished 3.
    nlohmann::ordered_json message{{"seq", seq++}, {"event", event}};
    if (data) message["data"] = std::move(*data);
    progress(std::move(message));
  };

  auto head = api::fetch(
      api::FetchRequest{request.url,
                        {"Accept: application/octet-stream", "User-Agent: " + request.user_agent}},
      options,
      [&](const api::FetchHead& h) {
        length = h.content_length;
        const bool success = h.status >= 200 && h.status <= 299;  // an error page is not kept
        // Room for the announced size at once: growing by doubling would copy the archive
        // and hold up to twice its size. A length beyond any real release is not trusted.
        if (success && length) body.reserve(std::min<std::uint64_t>(*length, kMostReserved));
        return success;
      },
      [&](std::string_view piece) {
        // Started waits for the first piece, so a successful reply with an empty body sends only
        // Finished, numbered 0.
        if (!started) {
          started = true;
          send("Started",
               nlohmann::ordered_json{
                   {"contentLength", length ? nlohmann::ordered_json(*length) : nullptr}});
        }
        body.insert(body.end(), piece.begin(), piece.end());
        // The size of this piece, not a running total.
        send("Progress", nlohmann::ordered_json{{"chunkLength", piece.size()}});
        return true;
      });
  if (!head) return std::unexpected(head.error());
  if (head->status < 200 || head->status > 299) {
    std::string status = std::to_string(head->status);
    if (auto reason = api::status_reason(head->status); !reason.empty())
      status += " " + std::string(reason);
    return std::unexpected("`Download request failed with status: " + status + "`");
  }
  send("Finished", std::nullopt);
  return body;
}

}  // namespace orlune::update
