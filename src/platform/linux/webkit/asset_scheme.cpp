/*
 * Answers page requests on a custom URI scheme from Brotli-compressed assets held in memory. Once
 * the scheme is registered on a context, WebKit calls serve for a request; it looks the path up,
 * decompresses the whole asset and passes it to respond, which builds the reply. A request is
 * finished once, with a response or an error. Nothing is cached here, so a repeated request
 * decompresses again.
 */
#include "platform/linux/webkit/asset_scheme.h"

#include <brotli/decode.h>
#include <gio/gio.h>
#include <libsoup/soup.h>

#include <cstdint>
#include <memory>
#include <string>

#include "page/assets.h"
#include "platform/linux/glib_handles.h"

namespace orlune::platform::linux {

namespace {

// Borrows `body`: the stream takes its own reference, so the caller still drops its own
// afterwards.
void respond(WebKitURISchemeRequest* request, int status, const char* reason,
             std::string_view mime_type, GBytes* body) {
  GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(body));
  GObjectPtr<WebKitURISchemeResponse> response(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(g_bytes_get_size(body))));
  webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(status), reason);
  // A string_view need not end in a NUL, which the C calls below rely on.
  std::string type(mime_type);
  webkit_uri_scheme_response_set_content_type(response.get(), type.c_str());
  // Also as a header, so the page's own fetch() sees it.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", type.c_str());
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void not_found(WebKitURISchemeRequest* request) {
  static constexpr char kBody[] = "Not Found";
  // sizeof counts the closing NUL, so 10 - 1 sends the 9 bytes of text.
  GBytes* body = g_bytes_new_static(kBody, sizeof kBody - 1);
  respond(request, 404, "Not Found", "text/plain", body);
  g_bytes_unref(body);
}

void serve(WebKitURISchemeRequest* request, gpointer) {
  const char* path = webkit_uri_scheme_request_get_path(request);
  const page::EmbeddedAsset* asset = page::find_asset(page::embedded_page(), path ? path : "/");
  if (!asset) return not_found(request);

  // g_malloc(0) returns null; an empty asset still gets a real one-byte buffer.
  auto* data = static_cast<std::uint8_t*>(g_malloc(asset->size ? asset->size : 1));
  // In and out: the buffer's capacity going in, the decoded length coming back. Output too long
  // fails the decoder, and output too short fails the comparison with asset->size.
  std::size_t size = asset->size;
  if (BrotliDecoderDecompress(asset->brotli.size(), asset->brotli.data(), &size, data) !=
          BROTLI_DECODER_RESULT_SUCCESS ||
      size != asset->size) {
    g_free(data);
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_INVALID_DATA,
                                        "the embedded page file is damaged");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  // The GBytes now owns `data` and frees it with its last reference, so only the failure path
  // calls g_free.
  GBytes* body = g_bytes_new_take(data, size);
  respond(request, 200, "OK", asset->mime_type, body);
  g_bytes_unref(body);
}

}  // namespace

void register_page_scheme(WebKitWebContext* context, const char* scheme) {
  webkit_web_context_register_uri_scheme(context, scheme, serve, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  // A secure context, as a page served over https would be; fetch() may read its own files.
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
}

}  // namespace orlune::platform::linux
