#include "platform/linux/gtk/main_thread.h"

#include <glib-unix.h>
#include <glib.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>

namespace orlune::platform::linux {

namespace {
using Work = std::function<void()>;

gboolean run_once(gpointer data) {
  auto* work = static_cast<Work*>(data);
  (*work)();  // callers wrap their own work; nothing throws through GLib
  return G_SOURCE_REMOVE;
}

void destroy(gpointer data) {
  delete static_cast<Work*>(data);
}

// Work waiting for a timer descriptor; GLib deletes it with the source, closing the timer.
struct TimedWork {
  int timer;
  Work work;
  TimedWork(int fd, Work w) : timer(fd), work(std::move(w)) {}
  TimedWork(const TimedWork&) = delete;
  TimedWork& operator=(const TimedWork&) = delete;
  ~TimedWork() { ::close(timer); }
};

gboolean run_timed(gint, GIOCondition, gpointer data) {
  static_cast<TimedWork*>(data)->work();
  return G_SOURCE_REMOVE;
}

void destroy_timed(gpointer data) {
  delete static_cast<TimedWork*>(data);
}

// A timer on the boot clock that expires at `deadline`; -1 when the system refuses one.
int boot_timer(BootClock::time_point deadline) {
  int fd = timerfd_create(CLOCK_BOOTTIME, TFD_CLOEXEC | TFD_NONBLOCK);
  if (fd < 0) return -1;
  auto since = deadline.time_since_epoch();
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
  itimerspec at{};
  at.it_value.tv_sec = seconds.count();
  at.it_value.tv_nsec = (since - seconds).count();
  if (timerfd_settime(fd, TFD_TIMER_ABSTIME, &at, nullptr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}
}  // namespace

bool GlibMainThread::is_current() {
  return g_main_context_is_owner(g_main_context_default()) != 0;
}

void GlibMainThread::post(Work work) {
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, run_once, new Work(std::move(work)), destroy);
  g_source_attach(source, g_main_context_default());
  g_source_unref(source);
}

void GlibMainThread::post_at(BootClock::time_point deadline, Work work) {
  auto left = deadline - BootClock::now();
  // A deadline of zero would disarm the timer rather than fire it.
  if (left <= BootClock::duration::zero()) return post(std::move(work));
  // GLib's timeouts count on CLOCK_MONOTONIC, which stands still while the machine is
  // suspended; a timer on the boot clock fires on resume once its deadline has passed.
  if (int timer = boot_timer(deadline); timer >= 0) {
    g_unix_fd_add_full(G_PRIORITY_DEFAULT, timer, G_IO_IN, run_timed,
                       new TimedWork(timer, std::move(work)), destroy_timed);
    return;
  }
  // Late after a suspend is still better than never.
  auto ms =
      std::min<long long>(std::chrono::ceil<std::chrono::milliseconds>(left).count(), G_MAXUINT);
  g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(ms), run_once,
                     new Work(std::move(work)), destroy);
}

}  // namespace orlune::platform::linux
