/*
 * Google Test finds these PrintTo overloads by argument-dependent lookup, which is why each sits
 * in the namespace of the type it prints; moved elsewhere, it would no longer be picked up. The
 * API records go through their JSON conversion, while the rest are spelled out by hand, with
 * optional fields shown as none when unset.
 */
#pragma once
// How failure messages show the records tests compare whole: field by field, where Google
// Test would otherwise print their bytes.

#include <gtest/gtest.h>

#include <ostream>

#include "api/records.h"
#include "page/page_bridge.h"
#include "shell/hotkeys.h"
#include "shell/tray_host.h"
#include "update/check.h"

namespace orlune::api {

inline void PrintTo(const Account& account, std::ostream* os) {
  *os << to_ordered_json(account).dump();
}

inline void PrintTo(const TranscribeResponse& response, std::ostream* os) {
  *os << to_ordered_json(response).dump();
}

}  // namespace orlune::api

namespace orlune::page {

// The id is dumped as JSON, so the string "7" keeps its quotes and reads differently from the
// number 7.
inline void PrintTo(const PageCall& call, std::ostream* os) {
  *os << "{id " << call.id.dump() << ", "
      << (call.kind == PageCall::Kind::Invoke ? "invoke " : "plugin ") << call.name << ", args "
      << call.args.dump() << ", repeated " << call.repeated_arg.value_or("none") << "}";
}

}  // namespace orlune::page

namespace orlune::shell {

inline void PrintTo(const HotkeyEvent& event, std::ostream* os) {
  *os << "{hotkey " << event.id << (event.pressed ? " pressed}" : " released}");
}

// The size stands apart from the bytes, of which PrintToString shows just the first few when there
// are many.
inline void PrintTo(const RgbaImage& image, std::ostream* os) {
  *os << image.width << "x" << image.height << " " << testing::PrintToString(image.rgba);
}

inline void PrintTo(const TrayMenuItem& item, std::ostream* os) {
  *os << "{" << item.id << ": " << item.text << "}";
}

}  // namespace orlune::shell

namespace orlune::update {

inline void PrintTo(const FoundUpdate& update, std::ostream* os) {
  *os << "{version " << update.version << ", current " << update.current_version << ", date "
      << update.date.value_or("none") << ", body " << update.body.value_or("none") << ", url "
      << update.download.url << ", signature " << update.download.signature << ", raw "
      << update.raw_json << "}";
}

}  // namespace orlune::update
