#include "app/deep_link.h"

#include <cstdio>
#include <nlohmann/json.hpp>

#include "app/status.h"
#include "app/url.h"
#include "settings/settings.h"

namespace orlune {

namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percent_decode(std::string_view value) {
  std::string bytes;
  bytes.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '%' && i + 2 < value.size() && hex_digit(value[i + 1]) >= 0 &&
        hex_digit(value[i + 2]) >= 0) {
      bytes.push_back(static_cast<char>(hex_digit(value[i + 1]) * 16 + hex_digit(value[i + 2])));
      i += 2;
    } else {
      bytes.push_back(value[i]);
    }
  }
  return bytes;
}

// UTF-8 with each maximal invalid subpart replaced by U+FFFD, as browsers decode.
std::string utf8_lossy(std::string_view bytes) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string text;
  text.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    auto b = static_cast<unsigned char>(bytes[i]);
    if (b < 0x80) {
      text.push_back(bytes[i++]);
      continue;
    }
    std::size_t need = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
      need = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
      need = 2;
      if (b == 0xE0) lo = 0xA0;
      if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      need = 3;
      if (b == 0xF0) lo = 0x90;
      if (b == 0xF4) hi = 0x8F;
    } else {
      text += kReplacement;
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    bool complete = true;
    for (std::size_t k = 0; k < need; ++k, ++j) {
      if (j >= bytes.size()) {
        complete = false;
        break;
      }
      auto c = static_cast<unsigned char>(bytes[j]);
      if (c < lo || c > hi) {
        complete = false;
        break;
      }
      lo = 0x80;
      hi = 0xBF;
    }
    if (complete)
      text.append(bytes.substr(i, j - i));
    else
      text += kReplacement;  // the byte that broke the sequence starts the next one
    i = j;
  }
  return text;
}

void emit_json_string(const AppHandle& app, std::string_view event, const std::string& text) {
  if (!app.events.emit) return;
  // The text is valid UTF-8 already; replacing keeps dump() from ever throwing.
  app.events.emit(
      event, nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

}  // namespace

std::optional<std::string> param_from_deep_link(std::string_view url, std::string_view name) {
  auto question = url.find('?');
  if (question == std::string_view::npos) return std::nullopt;
  std::string_view query = url.substr(question + 1);
  while (true) {
    auto amp = query.find('&');
    std::string_view piece = query.substr(0, amp);
    if (piece.size() > name.size() && piece.starts_with(name) && piece[name.size()] == '=')
      return utf8_lossy(percent_decode(piece.substr(name.size() + 1)));
    if (amp == std::string_view::npos) return std::nullopt;
    query.remove_prefix(amp + 1);
  }
}

void handle_deep_link(const AppHandle& app, const std::vector<std::string>& urls) {
  for (const auto& url : urls) {
    if (auto token = param_from_deep_link(url, "token")) {
      // A token that cannot be stored is dropped without a word: the page would otherwise
      // believe it is signed in with a token the next start cannot find.
      if (settings::save_token(app, *token)) {
        emit_json_string(app, "auth", *token);
        show_main_window(app);
      }
      continue;
    }
    if (auto code = param_from_deep_link(url, "error")) {
      emit_json_string(app, "auth-error", *code);
      show_main_window(app);
    }
  }
}

std::optional<std::vector<std::string>> deep_links_from_payload(std::string_view payload_json) {
  auto payload = nlohmann::json::parse(payload_json, nullptr, false);
  if (!payload.is_array()) return std::nullopt;  // also what a parse error gives
  std::vector<std::string> urls;
  for (const auto& item : payload) {
    if (!item.is_string()) return std::nullopt;
    auto url = normalize_url(item.get_ref<const std::string&>());
    if (!url) return std::nullopt;
    urls.push_back(std::move(*url));
  }
  return urls;
}

std::vector<std::string> scheme_links(std::span<const std::string> args) {
  std::string prefix = std::string(kUrlScheme) + ":";
  std::vector<std::string> links;
  for (const auto& arg : args) {
    auto url = normalize_url(arg);
    if (url && url->starts_with(prefix)) links.push_back(std::move(*url));
  }
  return links;
}

void wire_deep_links(const AppHandle& app, const shell::DeepLinkService& links) {
  if (links.register_all) {
    links.register_all([](Status registered) {
      if (registered) return;
      std::string line = "deep-link register_all failed: " + registered.error() + "\n";
      std::fwrite(line.data(), 1, line.size(), stderr);  // one write: one whole line
    });
  }
  if (links.listen) {
    links.listen([app](std::string_view payload) {
      if (auto urls = deep_links_from_payload(payload)) handle_deep_link(app, *urls);
    });
  }
  if (!links.launch_urls) return;
  auto launched = links.launch_urls();
  if (!launched) return;
  std::vector<std::string> urls;
  for (const auto& text : *launched)
    if (auto url = normalize_url(text)) urls.push_back(std::move(*url));
  if (!urls.empty()) handle_deep_link(app, urls);
}

}  // namespace orlune
