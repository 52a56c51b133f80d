#pragma once

#include <span>
#include <string_view>

#include "base/result.h"

namespace orlune::page {

struct WindowConfig {
  std::string_view label;
  std::string_view content;  // the page entry the window opens
  std::string_view title;
  int width = 0;
  int height = 0;
  int min_width = 0;
  int min_height = 0;
  int max_width = 0;  // 0: no maximum
  int max_height = 0;
  bool centered = false;
  bool resizable = false;
  bool maximizable = false;
  bool minimizable = false;
  bool closable = false;
  bool visible = false;
  bool focused = false;
  bool focusable = false;
  bool decorations = false;
  bool shadow = false;
  bool fullscreen = false;
  bool maximized = false;
  bool transparent = false;
  bool always_on_top = false;
  bool always_on_bottom = false;
  bool on_all_workspaces = false;
  bool content_protected = false;
  std::string_view theme;  // "system", "light" or "dark"
  bool file_drop = false;
  bool zoom_hotkeys = false;
  bool browser_extensions = false;
  bool incognito = false;
  bool script_disabled = false;
  bool link_previews = false;
  bool autofill = false;
  std::string_view devtools;  // "default" (debug builds only), "on" or "off"
};

struct PageConfig {
  std::string_view entry;   // "index.html"
  std::string_view scheme;  // the shell's own protocol the embedded files are served on
  std::string_view dev_url;
  bool use_dev_server = false;  // development builds load dev_url instead of the embedded files
  std::string_view csp;         // empty: no Content-Security-Policy is added
  // Hash of the shell's injected script, for a policy that would have to allow it.
  std::string_view shell_script_sha256;      // base64
  std::string_view shell_script_csp_source;  // 'sha256-<base64>'
};

struct UpdaterConfig {
  std::span<const std::string_view> endpoints;
  std::string_view pubkey;  // base64 of a whole minisign public-key file
  std::string_view windows_install_mode;
};

// An operation whose arguments are limited to patterns, e.g. URLs an opener may open.
struct OperationScope {
  std::string_view operation;
  std::span<const std::string_view> allow;  // '*' matches any text
};

// The shell operations the page in one window may call: "group.operation" names, or
// "group.*" for a whole group; sorted.
struct PermissionSet {
  std::string_view window;
  std::span<const std::string_view> granted;
  std::span<const OperationScope> scopes;
};

struct Manifest {
  std::string_view product_name;
  std::string_view version;
  std::string_view identifier;
  std::string_view package_name;
  std::string_view description;
  PageConfig page;
  WindowConfig main_window;
  std::span<const std::string_view> icons;
  std::span<const std::string_view> deep_link_schemes;
  UpdaterConfig updater;
  PermissionSet permissions;
  std::string_view shell_script;  // injected into the page before its own scripts
};

// The manifest compiled into this build.
const Manifest& app_manifest();

// The checks the application runs on its manifest when it is built, before any window.
Status check_manifest(const Manifest& manifest);

}  // namespace orlune::page
