/*
 * Performs the service's HTTP exchanges: a general JSON request and the multipart upload of a
 * recording. Both refuse an empty token before anything is sent, build an HttpRequest, send it,
 * and turn a transport failure, a status outside 200 to 299 or an unreadable body into error text.
 * The server's body is included in that text for the last two.
 */
#include "api/client.h"

#include "base/json_error.h"
#include "base/text.h"

namespace orlune::api {

namespace {

constexpr std::string_view kNotSignedIn = "not signed in";

bool is_success(long status) {
  return status >= 200 && status <= 299;
}

std::string api_error(const HttpResponse& response) {
  return "api error " + std::to_string(response.status) + ": " + response.body;
}

// The result points into `text` without copying, so the text must outlive the request that carries
// it.
std::vector<std::span<const std::uint8_t>> bytes_of(std::string_view text) {
  return {{reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}};
}

}  // namespace

// Invalid UTF-8 in the body is replaced while serialising, since nlohmann::json would otherwise
// throw there, outside the try block that covers only parsing.
Result<nlohmann::json> request_json(std::string_view base, std::string_view token,
                                    std::string_view method, std::string_view path,
                                    const std::optional<nlohmann::json>& body,
                                    const ClientOptions& options) {
  if (token.empty()) return std::unexpected(std::string(kNotSignedIn));
  HttpRequest request;
  request.method = method;
  request.url = join_url(base, path);
  request.token = token;
  // nlohmann::json keeps object members sorted by name, so the text is too.
  if (body)
    request.json_body = body->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  auto response = send_http(request, options);
  if (!response) return std::unexpected(response.error());
  if (!is_success(response->status)) return std::unexpected(api_error(*response));
  try {
    // An empty body does not parse either, so a successful status without JSON still ends as an
    // error.
    return nlohmann::json::parse(response->body);
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected("bad response: " + json_error_text(e) + " \u2014 " + response->body);
  }
}

Result<TranscribeResponse> transcribe_with(std::string_view base, std::string_view token,
                                           std::string_view language, std::string_view prompt,
                                           const ByteChunks& wav, const ClientOptions& options) {
  if (token.empty()) return std::unexpected(std::string(kNotSignedIn));
  HttpRequest request;
  request.method = "POST";
  request.url = join_url(base, "/v1/transcribe");
  request.token = token;
  request.form.push_back({"audio", "recording.wav", "audio/wav", wav.pieces()});
  // An empty language and "auto" are treated alike: the field is left out of the form.
  if (!language.empty() && language != "auto")
    request.form.push_back({"language", "", "", bytes_of(language)});
  if (!is_blank(prompt)) request.form.push_back({"initial_prompt", "", "", bytes_of(prompt)});

  // The form parts still refer to the caller's language and prompt here, so those must stay alive
  // until this call returns.
  auto response = send_http(request, options);
  if (!response) return std::unexpected(response.error());
  if (!is_success(response->status)) return std::unexpected(api_error(*response));
  // The raw body goes into the error below along with the reader's complaint, so a reply of
  // unexpected shape can be diagnosed from the message.
  auto record = read_transcribe_response(response->body);
  if (!record)
    return std::unexpected("bad transcribe response: " + record.error() +
                           " \u2014 body: " + response->body);
  return record;
}

Result<TranscribeResponse> transcribe(std::string_view base, std::string_view token,
                                      std::string_view language, std::string_view prompt,
                                      const ByteChunks& wav) {
  return transcribe_with(base, token, language, prompt, wav, ClientOptions{});
}

}  // namespace orlune::api
