// services: wayland
// The clipboard lent to a paste on a Wayland session (headless KWin, which offers the wlr
// data-control protocol): the earlier contents come back only after the paste target read the
// text, and never over what another client copied meanwhile. The other clients are wl-paste,
// wl-copy and, for a clipboard with two text types of different contents, a data-control
// client of the test's own.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>
#include <wayland-client.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/linux/wayland/wayland_clipboard.h"
#include "support/command.h"
#include "support/eventually.h"
#include "wayland/wlr-data-control-unstable-v1-client.h"

namespace orlune::platform::linux {
namespace {

using namespace std::chrono_literals;
using test::eventually;
using test::run_command;
using test::shell_quoted;

// What the clipboard offers as `mime`, read the way another program reads it.
std::string clipboard_text(const std::string& mime = "text/plain;charset=utf-8") {
  return run_command("wl-paste --no-newline --type " + shell_quoted(mime) + " 2>/dev/null").out;
}

// wl-copy 2.1 left to guess the type offers a name nobody asks for; it forks a server that
// must not hold the command's output open.
void another_client_copies(const std::string& text) {
  ASSERT_EQ(run_command("printf %s " + shell_quoted(text) +
                        " | wl-copy --type text/plain >/dev/null 2>&1")
                .status,
            0);
}

// A client of its own on the data-control protocol: it owns the clipboard with types of
// different contents (a rich-text editor's HTML beside its plain text), and reads the
// selection through a pipe whose end it hands to the test.
class DataControlPeer {
 public:
  DataControlPeer() {
    display_ = wl_display_connect(nullptr);
    if (!display_) return;
    wl_registry* registry = wl_display_get_registry(display_);
    wl_registry_add_listener(registry, &kRegistryListener, this);
    wl_display_roundtrip(display_);
    wl_registry_destroy(registry);
    if (!manager_ || !seat_) return;
    device_ = zwlr_data_control_manager_v1_get_data_device(manager_, seat_);
    zwlr_data_control_device_v1_add_listener(device_, &kDeviceListener, this);
    wl_display_roundtrip(display_);
    dispatcher_ = std::thread([this] { dispatch(); });
  }
  ~DataControlPeer() {
    stopping_ = true;
    if (dispatcher_.joinable()) dispatcher_.join();
    if (!display_) return;
    if (auto* offer = current_.load()) zwlr_data_control_offer_v1_destroy(offer);
    for (auto* source : sources_) zwlr_data_control_source_v1_destroy(source);
    if (device_) zwlr_data_control_device_v1_destroy(device_);
    if (manager_) zwlr_data_control_manager_v1_destroy(manager_);
    if (seat_) wl_seat_destroy(seat_);
    wl_display_disconnect(display_);
  }
  bool ready() const { return dispatcher_.joinable(); }

  // Owns the clipboard with `types` (type, contents) until another client takes it.
  void copy(std::vector<std::pair<std::string, std::string>> types) {
    types_ = std::move(types);
    auto* source = zwlr_data_control_manager_v1_create_data_source(manager_);
    {
      std::lock_guard lock(mutex_);
      sources_.insert(source);
    }
    zwlr_data_control_source_v1_add_listener(source, &kSourceListener, this);
    for (const auto& [mime, bytes] : types_)
      zwlr_data_control_source_v1_offer(source, mime.c_str());
    zwlr_data_control_device_v1_set_selection(device_, source);
    wl_display_flush(display_);
  }

  // The compositor announced no selection last (wl-paste 2.1 waits for one instead).
  bool clipboard_empty() const { return current_.load() == nullptr; }

  // How many selections the compositor announced.
  unsigned selections() const { return selections_; }

  // Asks the selection's owner for `mime`; the returned end yields it.
  int start_reading(const std::string& mime) {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return -1;
    if (!eventually([&] { return current_.load() != nullptr; })) return -1;
    zwlr_data_control_offer_v1_receive(current_.load(), mime.c_str(), ends[1]);
    wl_display_flush(display_);
    close(ends[1]);
    return ends[0];
  }

 private:
  void dispatch() {
    while (!stopping_) {
      while (wl_display_prepare_read(display_) != 0) wl_display_dispatch_pending(display_);
      wl_display_flush(display_);
      pollfd readable{wl_display_get_fd(display_), POLLIN, 0};
      if (poll(&readable, 1, 50) > 0) {
        if (wl_display_read_events(display_) < 0) return;
        wl_display_dispatch_pending(display_);
      } else {
        wl_display_cancel_read(display_);
      }
    }
  }

  static void on_global(void* data, wl_registry* registry, uint32_t name, const char* interface,
                        uint32_t) {
    auto* peer = static_cast<DataControlPeer*>(data);
    if (std::strcmp(interface, wl_seat_interface.name) == 0 && !peer->seat_)
      peer->seat_ = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
    if (std::strcmp(interface, zwlr_data_control_manager_v1_interface.name) == 0)
      peer->manager_ = static_cast<zwlr_data_control_manager_v1*>(
          wl_registry_bind(registry, name, &zwlr_data_control_manager_v1_interface, 1));
  }
  static void on_global_remove(void*, wl_registry*, uint32_t) {}
  static constexpr wl_registry_listener kRegistryListener{.global = on_global,
                                                          .global_remove = on_global_remove};

  static void on_data_offer(void*, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1*) {}
  static void on_selection(void* data, zwlr_data_control_device_v1*,
                           zwlr_data_control_offer_v1* offer) {
    auto* peer = static_cast<DataControlPeer*>(data);
    auto* earlier = peer->current_.exchange(offer);
    ++peer->selections_;
    if (earlier) zwlr_data_control_offer_v1_destroy(earlier);
  }
  static void on_finished(void*, zwlr_data_control_device_v1*) {}
  static constexpr zwlr_data_control_device_v1_listener kDeviceListener{
      .data_offer = on_data_offer, .selection = on_selection, .finished = on_finished};

  static void on_send(void* data, zwlr_data_control_source_v1*, const char* mime, int32_t fd) {
    for (const auto& [type, bytes] : static_cast<DataControlPeer*>(data)->types_)
      if (type == mime) (void)!write(fd, bytes.data(), bytes.size());
    close(fd);
  }
  static void on_cancelled(void* data, zwlr_data_control_source_v1* source) {
    auto* peer = static_cast<DataControlPeer*>(data);
    {
      std::lock_guard lock(peer->mutex_);
      peer->sources_.erase(source);
    }
    zwlr_data_control_source_v1_destroy(source);
  }
  static constexpr zwlr_data_control_source_v1_listener kSourceListener{.send = on_send,
                                                                        .cancelled = on_cancelled};

  wl_display* display_ = nullptr;
  wl_seat* seat_ = nullptr;
  zwlr_data_control_manager_v1* manager_ = nullptr;
  zwlr_data_control_device_v1* device_ = nullptr;
  std::atomic<zwlr_data_control_offer_v1*> current_{nullptr};
  std::atomic<unsigned> selections_{0};
  std::vector<std::pair<std::string, std::string>> types_;
  std::mutex mutex_;                                // guards sources_
  std::set<zwlr_data_control_source_v1*> sources_;  // offered and not cancelled yet
  std::atomic<bool> stopping_{false};
  std::thread dispatcher_;
};

// Reads a pipe to its end.
std::string read_all(int fd) {
  std::string bytes;
  char chunk[65536];
  ssize_t got = 0;
  while ((got = read(fd, chunk, sizeof chunk)) > 0) bytes.append(chunk, static_cast<size_t>(got));
  close(fd);
  return bytes;
}

class WaylandLoan : public ::testing::Test {
 protected:
  void SetUp() override {
    auto connected = WaylandClipboard::connect();
    ASSERT_TRUE(connected) << connected.error();
    clipboard_ = std::move(*connected);
    ASSERT_TRUE(peer_.ready());
  }

  DataControlPeer peer_;
  std::unique_ptr<WaylandClipboard> clipboard_;
};

// Peers put the old contents back a fixed time after setting the text, and a slow target then
// pastes the old contents. Here they come back, every text type with its own contents, only
// after the paste target has read the text.
TEST_F(WaylandLoan, TheEarlierClipboardComesBackOnlyAfterALateTargetReadTheText) {
  peer_.copy(
      {{"text/html", "<b>trước</b> khi đọc"}, {"text/plain;charset=utf-8", "trước khi đọc"}});
  ASSERT_TRUE(eventually([] { return clipboard_text("text/html") == "<b>trước</b> khi đọc"; }));

  auto lent = clipboard_->lend_text("văn bản đọc");
  ASSERT_TRUE(lent) << lent.error();
  // A clipboard manager reads at once, before the paste: that read does not count.
  EXPECT_EQ(clipboard_text(), "văn bản đọc");
  (*lent)->paste_sent(5s);

  std::this_thread::sleep_for(2s);  // the target takes its time
  EXPECT_EQ(clipboard_text(), "văn bản đọc");
  EXPECT_TRUE(eventually([] { return clipboard_text() == "trước khi đọc"; }))
      << "the clipboard holds \"" << clipboard_text() << "\"";
  EXPECT_EQ(clipboard_text("text/html"), "<b>trước</b> khi đọc");
  EXPECT_EQ(run_command("wl-paste --list-types").out, "text/html\ntext/plain;charset=utf-8\n");
}

// The common case: the clipboard still holds the program's own text of an earlier run, which
// its own connection serves while the loan reads it.
TEST_F(WaylandLoan, ItsOwnEarlierTextComesBackToo) {
  ASSERT_TRUE(clipboard_->set_text("lần trước"));
  auto lent = clipboard_->lend_text("lần này");
  ASSERT_TRUE(lent) << lent.error();
  (*lent)->paste_sent(5s);
  EXPECT_EQ(clipboard_text(), "lần này");
  EXPECT_TRUE(eventually([] { return clipboard_text() == "lần trước"; }))
      << "the clipboard holds \"" << clipboard_text() << "\"";
}

TEST_F(WaylandLoan, AnEmptyClipboardIsEmptiedAgain) {
  ASSERT_EQ(run_command("wl-copy --clear >/dev/null 2>&1").status, 0);
  ASSERT_TRUE(eventually([&] { return peer_.clipboard_empty(); }));
  auto lent = clipboard_->lend_text("văn bản đọc");
  ASSERT_TRUE(lent) << lent.error();
  ASSERT_TRUE(eventually([&] { return !peer_.clipboard_empty(); }));
  (*lent)->paste_sent(5s);
  EXPECT_EQ(clipboard_text(), "văn bản đọc");
  EXPECT_TRUE(eventually([&] { return peer_.clipboard_empty(); }));
}

// The target has asked for the text when another client copies; the text (larger than a
// pipe holds) reaches it only afterwards. What the other client copied stays.
TEST_F(WaylandLoan, AClipboardAnotherClientSetMeanwhileIsNotOverwritten) {
  another_client_copies("trước khi đọc");
  ASSERT_TRUE(eventually([] { return clipboard_text() == "trước khi đọc"; }));
  const std::string text(1 << 20, 'x');
  const unsigned before = peer_.selections();
  auto lent = clipboard_->lend_text(text);
  ASSERT_TRUE(lent) << lent.error();
  ASSERT_TRUE(eventually([&] { return peer_.selections() > before; }));
  (*lent)->paste_sent(5s);

  const int reading = peer_.start_reading("text/plain;charset=utf-8");
  ASSERT_GE(reading, 0);
  another_client_copies("chép sau đó");
  ASSERT_TRUE(eventually([] { return clipboard_text() == "chép sau đó"; }));
  EXPECT_TRUE(read_all(reading) == text) << "the target did not get the text";

  std::this_thread::sleep_for(1s);  // well past the moment the old contents would return
  EXPECT_EQ(clipboard_text(), "chép sau đó");
}

// A paste that went nowhere: nothing read the text within the limit, so a later read is no
// paste's, and the text stays.
TEST_F(WaylandLoan, TextNobodyReadInTimeStays) {
  another_client_copies("trước khi đọc");
  ASSERT_TRUE(eventually([] { return clipboard_text() == "trước khi đọc"; }));
  auto lent = clipboard_->lend_text("văn bản đọc");
  ASSERT_TRUE(lent) << lent.error();
  (*lent)->paste_sent(300ms);

  std::this_thread::sleep_for(1s);
  EXPECT_EQ(clipboard_text(), "văn bản đọc");
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(clipboard_text(), "văn bản đọc");
}

}  // namespace
}  // namespace orlune::platform::linux
