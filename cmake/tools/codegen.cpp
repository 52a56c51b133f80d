// Build-time generator: turns the manifest, the page files and the window icons into C++
// sources compiled into the program. Runs on the build machine only.
//
//   codegen manifest --manifest M --permissions P --shell-script JS --out F
//                    [--dev-server 0|1] [--set NAME=VALUE]...
//   codegen page --root DIR --out F
//   codegen icons --out F PNG...
#include <brotli/encode.h>
#include <sodium.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "base/mime_types.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

struct Failure {
  std::string message;
};

[[noreturn]] void fail(const std::string& message) {
  throw Failure{message};
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) fail("cannot read " + path.string());
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_if_changed(const fs::path& path, const std::string& text) {
  // Unchanged output keeps its time stamp, so nothing downstream rebuilds.
  std::error_code ec;
  if (fs::exists(path, ec)) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream old;
    old << in.rdbuf();
    if (old.str() == text) return;
  }
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out) fail("cannot write " + path.string());
}

// A C++ string literal for any bytes: octal escapes cannot run into the next character.
std::string literal(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '\\' || c == '"') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7f) {
      out += static_cast<char>(c);
    } else {
      char buf[5];
      buf[0] = '\\';
      buf[1] = static_cast<char>('0' + ((c >> 6) & 7));
      buf[2] = static_cast<char>('0' + ((c >> 3) & 7));
      buf[3] = static_cast<char>('0' + (c & 7));
      buf[4] = 0;
      out += buf;
    }
  }
  return out + "\"";
}

std::string byte_array(const std::string& name, const std::vector<std::uint8_t>& bytes) {
  std::string out = "constexpr std::uint8_t " + name + "[] = {";
  char buf[8];
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i % 20 == 0) out += "\n   ";
    std::snprintf(buf, sizeof buf, " %u,", static_cast<unsigned>(bytes[i]));
    out += buf;
  }
  if (bytes.empty()) out += "0";
  return out + "\n};\n";
}

std::string base64(const std::vector<std::uint8_t>& bytes) {
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.find('\0'));
  return out;
}

// ---- manifest ----

const json& member(const json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end()) fail(std::string("manifest: missing key \"") + key + "\"");
  return *it;
}

std::string text(const json& object, const char* key) {
  const json& value = member(object, key);
  if (!value.is_string()) fail(std::string("manifest: \"") + key + "\" must be a string");
  return value.get<std::string>();
}

std::string optional_text(const json& object, const char* key) {
  const json& value = member(object, key);
  if (value.is_null()) return {};
  if (!value.is_string()) fail(std::string("manifest: \"") + key + "\" must be a string or null");
  return value.get<std::string>();
}

bool flag(const json& object, const char* key) {
  const json& value = member(object, key);
  if (!value.is_boolean()) fail(std::string("manifest: \"") + key + "\" must be true or false");
  return value.get<bool>();
}

int number(const json& object, const char* key, bool nullable = false) {
  const json& value = member(object, key);
  if (nullable && value.is_null()) return 0;
  if (!value.is_number_integer() || value.get<long long>() <= 0 || value.get<long long>() > 100000)
    fail(std::string("manifest: \"") + key + "\" must be a positive whole number");
  return value.get<int>();
}

std::vector<std::string> texts(const json& object, const char* key) {
  const json& value = member(object, key);
  if (!value.is_array()) fail(std::string("manifest: \"") + key + "\" must be a list");
  std::vector<std::string> out;
  for (const auto& item : value) {
    if (!item.is_string()) fail(std::string("manifest: \"") + key + "\" must list strings");
    out.push_back(item.get<std::string>());
  }
  return out;
}

std::string substitute(std::string value, const std::map<std::string, std::string>& vars) {
  std::size_t pos = 0;
  while ((pos = value.find("${", pos)) != std::string::npos) {
    auto end = value.find('}', pos);
    if (end == std::string::npos) fail("manifest: unterminated ${ in " + value);
    auto name = value.substr(pos + 2, end - pos - 2);
    auto it = vars.find(name);
    if (it == vars.end()) fail("manifest: no value given for ${" + name + "}");
    value.replace(pos, end - pos + 1, it->second);
    pos += it->second.size();
  }
  return value;
}

void substitute_all(json& node, const std::map<std::string, std::string>& vars) {
  if (node.is_string()) {
    node = substitute(node.get<std::string>(), vars);
  } else if (node.is_structured()) {
    for (auto& child : node) substitute_all(child, vars);
  }
}

std::string list_literal(const std::string& name, const std::vector<std::string>& items) {
  std::string out = "constexpr std::string_view " + name + "[] = {";
  for (const auto& item : items) out += "\n    " + literal(item) + ",";
  if (items.empty()) out += "\"\"";
  return out + "\n};\n";
}

std::string span_of(const std::string& name, std::size_t count) {
  return count == 0 ? std::string("{}") : "std::span(" + name + ")";
}

int generate_manifest(const std::map<std::string, std::string>& options,
                      const std::map<std::string, std::string>& vars) {
  auto manifest = json::parse(read_file(options.at("--manifest")));
  auto permissions = json::parse(read_file(options.at("--permissions")));
  std::string script = read_file(options.at("--shell-script"));
  bool dev_server = options.count("--dev-server") && options.at("--dev-server") == "1";
  substitute_all(manifest, vars);

  const json& identity = member(manifest, "identity");
  const json& page = member(manifest, "page");
  const json& windows = member(manifest, "windows");
  if (!windows.is_array() || windows.size() != 1) fail("manifest: exactly one window is expected");
  const json& w = windows[0];
  const json& updater = member(manifest, "updater");

  std::vector<std::uint8_t> hash(crypto_hash_sha256_BYTES);
  crypto_hash_sha256(hash.data(), reinterpret_cast<const unsigned char*>(script.data()),
                     script.size());
  std::string script_hash = base64(hash);

  std::vector<std::string> granted;
  const json& groups = member(permissions, "granted");
  for (auto it = groups.begin(); it != groups.end(); ++it)
    for (const auto& op : texts(groups, it.key().c_str())) granted.push_back(it.key() + "." + op);
  std::sort(granted.begin(), granted.end());

  std::string scopes_code, scope_entries;
  int scope_index = 0;
  const json& scopes = member(permissions, "scopes");
  for (auto it = scopes.begin(); it != scopes.end(); ++it) {
    std::string name = "kScope" + std::to_string(scope_index++);
    auto allow = texts(scopes, it.key().c_str());
    scopes_code += list_literal(name, allow);
    scope_entries += "    {" + literal(it.key()) + ", " + span_of(name, allow.size()) + "},\n";
  }

  auto endpoints = texts(updater, "endpoints");
  auto icons = texts(manifest, "icons");
  auto schemes = texts(member(manifest, "deepLinks"), "schemes");

  std::ostringstream out;
  out << "// Generated from manifest/ by cmake/tools/codegen.cpp. Do not edit.\n"
      << "#include <cstdint>\n#include <span>\n#include <string_view>\n\n"
      << "#include \"page/manifest.h\"\n\nnamespace orlune::page {\nnamespace {\n\n"
      << list_literal("kEndpoints", endpoints) << list_literal("kIcons", icons)
      << list_literal("kSchemes", schemes) << list_literal("kGranted", granted) << scopes_code
      << "constexpr OperationScope kScopes[] = {\n"
      << (scope_entries.empty() ? "    {}\n" : scope_entries) << "};\n"
      << "constexpr char kShellScript[] = " << literal(script) << ";\n\n"
      << "constexpr Manifest kManifest{\n"
      << "    .product_name = " << literal(text(identity, "productName")) << ",\n"
      << "    .version = " << literal(text(identity, "version")) << ",\n"
      << "    .identifier = " << literal(text(identity, "identifier")) << ",\n"
      << "    .package_name = " << literal(text(identity, "packageName")) << ",\n"
      << "    .description = " << literal(text(identity, "description")) << ",\n"
      << "    .page = {\n"
      << "        .entry = " << literal(text(page, "entry")) << ",\n"
      << "        .scheme = " << literal(text(page, "scheme")) << ",\n"
      << "        .dev_url = " << literal(text(page, "devUrl")) << ",\n"
      << "        .use_dev_server = " << (dev_server ? "true" : "false") << ",\n"
      << "        .csp = " << literal(optional_text(page, "contentSecurityPolicy")) << ",\n"
      << "        .shell_script_sha256 = " << literal(script_hash) << ",\n"
      << "        .shell_script_csp_source = " << literal("'sha256-" + script_hash + "'") << ",\n"
      << "    },\n"
      << "    .main_window = {\n"
      << "        .label = " << literal(text(w, "label")) << ",\n"
      << "        .content = " << literal(text(w, "content")) << ",\n"
      << "        .title = " << literal(text(w, "title")) << ",\n"
      << "        .width = " << number(w, "width") << ",\n"
      << "        .height = " << number(w, "height") << ",\n"
      << "        .min_width = " << number(w, "minWidth") << ",\n"
      << "        .min_height = " << number(w, "minHeight") << ",\n"
      << "        .max_width = " << number(w, "maxWidth", true) << ",\n"
      << "        .max_height = " << number(w, "maxHeight", true) << ",\n";
  for (auto [key, field] :
       std::vector<std::pair<const char*, const char*>>{{"centered", "centered"},
                                                        {"resizable", "resizable"},
                                                        {"maximizable", "maximizable"},
                                                        {"minimizable", "minimizable"},
                                                        {"closable", "closable"},
                                                        {"visible", "visible"},
                                                        {"focused", "focused"},
                                                        {"focusable", "focusable"},
                                                        {"decorations", "decorations"},
                                                        {"shadow", "shadow"},
                                                        {"fullscreen", "fullscreen"},
                                                        {"maximized", "maximized"},
                                                        {"transparent", "transparent"},
                                                        {"alwaysOnTop", "always_on_top"},
                                                        {"alwaysOnBottom", "always_on_bottom"},
                                                        {"onAllWorkspaces", "on_all_workspaces"},
                                                        {"contentProtected", "content_protected"}})
    out << "        ." << field << " = " << (flag(w, key) ? "true" : "false") << ",\n";
  out << "        .theme = " << literal(text(w, "theme")) << ",\n";
  for (auto [key, field] :
       std::vector<std::pair<const char*, const char*>>{{"fileDropEnabled", "file_drop"},
                                                        {"zoomHotkeysEnabled", "zoom_hotkeys"},
                                                        {"browserExtensions", "browser_extensions"},
                                                        {"incognito", "incognito"},
                                                        {"scriptDisabled", "script_disabled"},
                                                        {"linkPreviews", "link_previews"},
                                                        {"autofill", "autofill"}})
    out << "        ." << field << " = " << (flag(w, key) ? "true" : "false") << ",\n";
  out << "        .devtools = " << literal(text(w, "devtools")) << ",\n"
      << "    },\n"
      << "    .icons = " << span_of("kIcons", icons.size()) << ",\n"
      << "    .deep_link_schemes = " << span_of("kSchemes", schemes.size()) << ",\n"
      << "    .updater = {\n"
      << "        .endpoints = " << span_of("kEndpoints", endpoints.size()) << ",\n"
      << "        .pubkey = " << literal(text(updater, "pubkey")) << ",\n"
      << "        .windows_install_mode = " << literal(text(updater, "windowsInstallMode")) << ",\n"
      << "    },\n"
      << "    .permissions = {\n"
      << "        .window = " << literal(text(permissions, "window")) << ",\n"
      << "        .granted = " << span_of("kGranted", granted.size()) << ",\n"
      << "        .scopes = " << (scope_entries.empty() ? "{}" : "std::span(kScopes)") << ",\n"
      << "    },\n"
      << "    .shell_script = {kShellScript, sizeof kShellScript - 1},\n"
      << "};\n\n}  // namespace\n\n"
      << "const Manifest& app_manifest() { return kManifest; }\n\n"
      << "}  // namespace orlune::page\n";
  write_if_changed(options.at("--out"), out.str());
  return 0;
}

// ---- page ----

std::vector<std::uint8_t> compress(const std::string& data) {
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(data.size()) + 16);
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                             data.size(), reinterpret_cast<const std::uint8_t*>(data.data()), &size,
                             out.data()))
    fail("brotli compression failed");
  out.resize(size);
  return out;
}

int generate_page(const std::map<std::string, std::string>& options) {
  fs::path root = options.at("--root");
  if (!fs::is_directory(root)) fail("page folder not found: " + root.string());
  std::vector<std::pair<std::string, fs::path>> files;
  for (const auto& entry : fs::recursive_directory_iterator(root))
    if (entry.is_regular_file())
      files.emplace_back("/" + fs::relative(entry.path(), root).generic_string(), entry.path());
  std::sort(files.begin(), files.end());
  if (files.empty() || std::none_of(files.begin(), files.end(),
                                    [](const auto& f) { return f.first == "/index.html"; }))
    fail("page folder has no index.html: " + root.string());

  std::ostringstream out;
  out << "// Generated from the page folder by cmake/tools/codegen.cpp. Do not edit.\n"
      << "#include <cstdint>\n#include <span>\n\n#include \"page/assets.h\"\n\n"
      << "namespace orlune::page {\nnamespace {\n\n";
  std::string table;
  for (std::size_t i = 0; i < files.size(); ++i) {
    std::string data = read_file(files[i].second);
    std::string name = "kFile" + std::to_string(i);
    out << "// " << files[i].first << "\n" << byte_array(name, compress(data));
    table += "    {" + literal(files[i].first) + ", " +
             literal(std::string(orlune::mime_type_for(files[i].first))) + ", std::span(" + name +
             "), " + std::to_string(data.size()) + "},\n";
  }
  out << "\nconstexpr EmbeddedAsset kAssets[] = {\n"
      << table << "};\n\n}  // namespace\n\n"
      << "std::span<const EmbeddedAsset> embedded_page() { return kAssets; }\n\n"
      << "}  // namespace orlune::page\n";
  write_if_changed(options.at("--out"), out.str());
  return 0;
}

// ---- icons ----

int generate_icons(const std::map<std::string, std::string>& options,
                   const std::vector<std::string>& inputs) {
  std::ostringstream out;
  out << "// Generated from icons/ by cmake/tools/codegen.cpp. Do not edit.\n"
      << "#include <cstdint>\n#include <span>\n\n#include \"platform/linux/gtk/window_icons.h\"\n\n"
      << "namespace orlune::platform::linux {\nnamespace {\n\n";
  std::string table;
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    std::string data = read_file(inputs[i]);
    std::string name = "kIcon" + std::to_string(i);
    out << byte_array(name, std::vector<std::uint8_t>(data.begin(), data.end()));
    table += "    {" + literal(fs::path(inputs[i]).filename().string()) + ", std::span(" + name +
             ")},\n";
  }
  out << "\nconstexpr EmbeddedImage kIcons[] = {\n"
      << table << "};\n\n}  // namespace\n\n"
      << "std::span<const EmbeddedImage> window_icons() { return kIcons; }\n\n"
      << "}  // namespace orlune::platform::linux\n";
  write_if_changed(options.at("--out"), out.str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    if (argc < 2) fail("usage: codegen manifest|page|icons OPTIONS");
    if (sodium_init() < 0) fail("libsodium failed to initialise");
    std::string mode = argv[1];
    std::map<std::string, std::string> options, vars;
    std::vector<std::string> inputs;
    for (int i = 2; i < argc; ++i) {
      std::string arg = argv[i];
      if (arg.rfind("--", 0) == 0) {
        if (i + 1 >= argc) fail("missing value for " + arg);
        std::string value = argv[++i];
        if (arg == "--set") {
          auto eq = value.find('=');
          if (eq == std::string::npos) fail("--set wants NAME=VALUE");
          vars[value.substr(0, eq)] = value.substr(eq + 1);
        } else {
          options[arg] = value;
        }
      } else {
        inputs.push_back(arg);
      }
    }
    if (!options.count("--out")) fail("missing --out");
    if (mode == "manifest") return generate_manifest(options, vars);
    if (mode == "page") return generate_page(options);
    if (mode == "icons") return generate_icons(options, inputs);
    fail("unknown mode " + mode);
  } catch (const Failure& failure) {
    std::cerr << "codegen: " << failure.message << "\n";
  } catch (const std::exception& error) {
    std::cerr << "codegen: " << error.what() << "\n";
  }
  return 1;
}
