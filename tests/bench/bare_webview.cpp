// The floor for Orlune's start-up figures: a bare GTK window with a WebKitGTK view that loads
// the same page from a custom scheme, served from memory, and nothing else.
//   bare_webview PAGE_DIR HOOK_FILE
// Appends "load-finished <wall-clock ns>" to HOOK_FILE when the page has loaded.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace {

// Filled once in main before the GTK loop starts. Responses point straight into these strings, so
// the map must not change afterwards.
std::map<std::string, std::string> files;
std::string hook_file;

const char* mime_of(const std::string& path) {
  auto ends = [&](const char* ext) { return path.ends_with(ext); };
  if (ends(".html")) return "text/html";
  if (ends(".js")) return "text/javascript";
  if (ends(".css")) return "text/css";
  if (ends(".svg")) return "image/svg+xml";
  if (ends(".png")) return "image/png";
  return "application/octet-stream";
}

void serve(WebKitURISchemeRequest* request, gpointer) {
  std::string path = webkit_uri_scheme_request_get_path(request);
  if (path.empty() || path == "/") path = "/index.html";
  auto it = files.find(path);
  // The bytes are not copied, only referenced. An unknown path gets an empty body and, below,
  // status 404.
  GBytes* body = it == files.end() ? g_bytes_new_static("", 0)
                                   : g_bytes_new_static(it->second.data(), it->second.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(body)));
  webkit_uri_scheme_response_set_status(response, it == files.end() ? 404 : 200, nullptr);
  webkit_uri_scheme_response_set_content_type(response, mime_of(path));
  webkit_uri_scheme_request_finish_with_response(request, response);
  // The response and the stream hold references of their own, so these calls give up only the ones
  // taken here.
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(body);
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  // The time is taken before the hook file is opened, which keeps that work out of the figure. The
  // system clock lets another process compare it with its own start time.
  auto now = std::chrono::system_clock::now().time_since_epoch();
  // The temporary stream closes at the end of the statement, so the line is written out at once;
  // append mode keeps earlier runs.
  std::ofstream(hook_file, std::ios::app)
      << "load-finished " << std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()
      << "\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  namespace fs = std::filesystem;
  // Everything is read before GTK starts, so serving the page needs no disk access.
  for (const auto& entry : fs::recursive_directory_iterator(argv[1])) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    // Keys take the form of a request path: js/app.js under PAGE_DIR becomes "/js/app.js".
    files["/" + fs::relative(entry.path(), argv[1]).generic_string()] = text.str();
  }
  hook_file = argv[2];

  gtk_init(&argc, &argv);
  WebKitWebContext* context = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(context, "bench", serve, nullptr, nullptr);
  // The context can only be given when the view is constructed, and it must be the one on which
  // the scheme was registered.
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, nullptr));
  // Connected before the load begins, so the finished event can't be missed.
  g_signal_connect_data(view, "load-changed", reinterpret_cast<GCallback>(on_load_changed), nullptr,
                        nullptr, G_CONNECT_DEFAULT);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 460, 640);
  gtk_window_set_title(GTK_WINDOW(window), "bare");
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect_data(window, "destroy", reinterpret_cast<GCallback>(gtk_main_quit), nullptr,
                        nullptr, G_CONNECT_DEFAULT);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "bench://localhost/index.html");
  gtk_widget_show_all(window);
  // Runs until the window is destroyed, which calls gtk_main_quit; a finished load does not end
  // the program.
  gtk_main();
  return 0;
}
