#include "platform/linux/pulse/pulse_capture.h"

#include <pulse/pulseaudio.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/c_handle.h"
#include "platform/linux/test_hooks.h"

namespace orlune::platform::linux {

namespace {

void disconnect_context(pa_context* context) {
  pa_context_disconnect(context);
  pa_context_unref(context);
}
using LoopPtr = CHandle<pa_threaded_mainloop, pa_threaded_mainloop_free>;
using ContextPtr = CHandle<pa_context, disconnect_context>;
using OperationPtr = CHandle<pa_operation, pa_operation_unref>;
using ProplistPtr = CHandle<pa_proplist, pa_proplist_free>;

constexpr pa_usec_t kFragmentUsec = 10'000;  // the buffer size every stream gets

// Holds the mainloop lock for a scope. Never taken on the mainloop thread itself.
class LoopLock {
 public:
  explicit LoopLock(pa_threaded_mainloop* loop) : loop_(loop) { pa_threaded_mainloop_lock(loop_); }
  ~LoopLock() { pa_threaded_mainloop_unlock(loop_); }
  LoopLock(const LoopLock&) = delete;
  LoopLock& operator=(const LoopLock&) = delete;

 private:
  pa_threaded_mainloop* loop_;
};

std::string pulse_error(pa_context* context) {
  return pa_strerror(pa_context_errno(context));
}

// One connection to the sound server with the thread that serves it.
struct Connection {
  LoopPtr loop;
  ContextPtr context;

  Connection() = default;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection() {
    // Stopped first, so the context goes away with no other thread touching it.
    if (loop) pa_threaded_mainloop_stop(loop.get());
    context.reset();
    loop.reset();
  }

  bool ready() const { return pa_context_get_state(context.get()) == PA_CONTEXT_READY; }

  // Blocks, with the lock held, until `op` has run its callback or was cancelled because the
  // connection failed. The callbacks signal the loop.
  void wait(pa_operation* op) const {
    while (pa_operation_get_state(op) == PA_OPERATION_RUNNING)
      pa_threaded_mainloop_wait(loop.get());
  }
};

void signal_loop(pa_context*, void* loop) {
  pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
}

Result<std::shared_ptr<Connection>> connect() {
  auto connection = std::make_shared<Connection>();
  connection->loop.reset(pa_threaded_mainloop_new());
  if (!connection->loop) return std::unexpected("cannot create the sound server's event loop");
  pa_threaded_mainloop* loop = connection->loop.get();
  pa_threaded_mainloop_set_name(loop, "orlune-capture");

  ProplistPtr props(pa_proplist_new());
  pa_proplist_sets(props.get(), PA_PROP_APPLICATION_NAME, "Orlune");
  pa_proplist_sets(props.get(), PA_PROP_APPLICATION_ID, "app.orlune.desktop");
  pa_proplist_sets(props.get(), PA_PROP_APPLICATION_ICON_NAME, "app.orlune.desktop");
  connection->context.reset(
      pa_context_new_with_proplist(pa_threaded_mainloop_get_api(loop), "Orlune", props.get()));
  if (!connection->context) return std::unexpected("cannot create a sound server context");
  pa_context* context = connection->context.get();
  pa_context_set_state_callback(context, signal_loop, loop);

  const std::string refused = "cannot connect to the sound server: ";
  // The session's server, never an autospawned one.
  if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
    return std::unexpected(refused + pulse_error(context));
  if (pa_threaded_mainloop_start(loop) < 0)
    return std::unexpected("cannot start the sound server's event loop");

  LoopLock lock(loop);
  for (;;) {
    const pa_context_state_t state = pa_context_get_state(context);
    if (state == PA_CONTEXT_READY) return connection;
    if (!PA_CONTEXT_IS_GOOD(state)) return std::unexpected(refused + pulse_error(context));
    pa_threaded_mainloop_wait(loop);
  }
}

struct SourceInfo {
  std::string name;
  pa_sample_spec spec{};
  pa_channel_map map{};
};

struct SourceLookup {
  pa_threaded_mainloop* loop = nullptr;
  std::optional<SourceInfo> found;
  int error = PA_OK;
};

void on_source_info(pa_context* context, const pa_source_info* info, int eol, void* userdata) {
  auto* lookup = static_cast<SourceLookup*>(userdata);
  if (eol < 0) lookup->error = pa_context_errno(context);
  if (info) lookup->found = SourceInfo{info->name, info->sample_spec, info->channel_map};
  pa_threaded_mainloop_signal(lookup->loop, 0);
}

// The source called `name` ("@DEFAULT_SOURCE@" for the server's default); nothing when the
// server has no such source.
Result<std::optional<SourceInfo>> find_source(const Connection& connection,
                                              const std::string& name) {
  pa_context* context = connection.context.get();
  LoopLock lock(connection.loop.get());
  SourceLookup lookup;
  lookup.loop = connection.loop.get();
  OperationPtr op(
      pa_context_get_source_info_by_name(context, name.c_str(), on_source_info, &lookup));
  if (!op) return std::unexpected(pulse_error(context));
  connection.wait(op.get());
  if (lookup.found) return lookup.found;
  if (lookup.error == PA_ERR_NOENTITY) return std::optional<SourceInfo>{};
  if (lookup.error != PA_OK) return std::unexpected(pa_strerror(lookup.error));
  return std::unexpected(pulse_error(context));  // cancelled: the connection failed
}

// What a source is recorded as: 16-bit sources as 16-bit; every other format (24- and 32-bit
// integers, A-law, 8-bit...) as 32-bit float, which the server converts each of them to without
// loss. Only a format the server itself does not know has no way in.
Result<shell::SampleFormat> sample_format_of(pa_sample_format_t format) {
  if (format == PA_SAMPLE_S16LE || format == PA_SAMPLE_S16BE) return shell::SampleFormat::I16;
  if (pa_sample_format_valid(static_cast<unsigned>(format))) return shell::SampleFormat::F32;
  return std::unexpected("unsupported sample format: " + std::to_string(static_cast<int>(format)));
}

// The sample type a data callback takes.
template <typename Fn>
struct CallbackSample;
template <typename T>
struct CallbackSample<std::function<void(std::span<const T>)>> {
  using type = T;
};

// Everything one recording stream's callbacks use. Owned by the InputStream; the mainloop
// thread only sees it through the callbacks, which are unhooked under the lock before it goes.
struct StreamState {
  std::shared_ptr<Connection> connection;
  pa_stream* stream = nullptr;
  shell::DataCallback on_data;
  shell::ErrorCallback on_error;
  bool running = false;            // play() succeeded; failures from here on are stream errors
  bool error_reported = false;     // a failing stream reports once
  bool first_noted = false;        // the first recorded fragment went to the test hooks
  std::vector<std::byte> scratch;  // for a fragment that is not aligned to its sample type

  void deliver(const void* data, std::size_t bytes) {
    std::visit(
        [&](auto& fn) {
          using T = typename CallbackSample<std::decay_t<decltype(fn)>>::type;
          const std::size_t count = bytes / sizeof(T);
          if (count == 0 || !fn) return;
          if (reinterpret_cast<std::uintptr_t>(data) % alignof(T) != 0) {
            scratch.resize(count * sizeof(T));  // rare; pulse hands out aligned blocks
            std::memcpy(scratch.data(), data, count * sizeof(T));
            data = scratch.data();
          }
          fn(std::span<const T>(static_cast<const T*>(data), count));
        },
        on_data);
  }
};

// Runs on the mainloop thread for every recorded fragment.
void on_read(pa_stream* stream, std::size_t, void* userdata) {
  auto* state = static_cast<StreamState*>(userdata);
  const void* data = nullptr;
  std::size_t bytes = 0;
  while (pa_stream_peek(stream, &data, &bytes) == 0 && bytes > 0) {
    if (data) {
      try {
        // What the hotkey-to-sample benchmark measures to (test builds only).
        if (!state->first_noted) {
          state->first_noted = true;
          hook_note("first-sample " + hook_timestamp());
        }
        state->deliver(data, bytes);
      } catch (...) {  // nothing may unwind into libpulse
      }
    }  // else a hole in the stream: nothing was recorded there
    pa_stream_drop(stream);
  }
}

void on_stream_state(pa_stream* stream, void* userdata) {
  auto* state = static_cast<StreamState*>(userdata);
  const pa_stream_state_t now = pa_stream_get_state(stream);
  if (!PA_STREAM_IS_GOOD(now) && state->running && !state->error_reported) {
    state->error_reported = true;
    const int error = pa_context_errno(pa_stream_get_context(stream));
    try {
      state->on_error(error == PA_ERR_KILLED
                          ? "input device gone: the sound server ended the recording stream"
                          : "recording stream failed: " + std::string(pa_strerror(error)));
    } catch (...) {
    }
  }
  pa_threaded_mainloop_signal(state->connection->loop.get(), 0);
}

void on_success(pa_stream*, int success, void* userdata) {
  auto* result = static_cast<std::pair<pa_threaded_mainloop*, int>*>(userdata);
  result->second = success;
  pa_threaded_mainloop_signal(result->first, 0);
}

Status play(StreamState& state) {
  const Connection& connection = *state.connection;
  pa_context* context = connection.context.get();
  LoopLock lock(connection.loop.get());
  if (pa_stream_get_state(state.stream) != PA_STREAM_READY)
    return std::unexpected("recording stream failed: " + pulse_error(context));
  std::pair<pa_threaded_mainloop*, int> result{connection.loop.get(), 0};
  OperationPtr op(pa_stream_cork(state.stream, 0, on_success, &result));
  if (!op) return std::unexpected(pulse_error(context));
  connection.wait(op.get());
  if (!result.second) return std::unexpected(pulse_error(context));
  state.running = true;
  return {};
}

// Unhooks the callbacks and lets the stream go; the caller holds the lock. Once the lock is
// released no callback of this stream runs again.
void release(StreamState& state) {
  pa_stream_set_read_callback(state.stream, nullptr, nullptr);
  pa_stream_set_state_callback(state.stream, nullptr, nullptr);
  if (PA_STREAM_IS_GOOD(pa_stream_get_state(state.stream))) pa_stream_disconnect(state.stream);
  pa_stream_unref(state.stream);
  state.stream = nullptr;
}

void close(StreamState& state) {
  LoopLock lock(state.connection->loop.get());
  release(state);
}

// A recording stream; destroying it stops capture and its callbacks.
class PulseStream final : public shell::InputStream {
 public:
  explicit PulseStream(std::shared_ptr<StreamState> state) : state_(std::move(state)) {}
  ~PulseStream() override { close(*state_); }
  PulseStream(const PulseStream&) = delete;
  PulseStream& operator=(const PulseStream&) = delete;
  Status play() override { return platform::linux::play(*state_); }

 private:
  std::shared_ptr<StreamState> state_;
};

Result<std::unique_ptr<shell::InputStream>> build_stream(std::shared_ptr<Connection> connection,
                                                         const SourceInfo& source,
                                                         const shell::StreamConfig& config,
                                                         shell::DataCallback on_data,
                                                         shell::ErrorCallback on_error) {
  pa_sample_spec spec{};
  if (std::holds_alternative<std::function<void(std::span<const std::int16_t>)>>(on_data)) {
    spec.format = PA_SAMPLE_S16NE;
  } else if (std::holds_alternative<std::function<void(std::span<const float>)>>(on_data)) {
    spec.format = PA_SAMPLE_FLOAT32NE;
  } else {
    return std::unexpected("unsupported sample format: U16");  // the server has no such format
  }
  spec.rate = config.sample_rate;
  spec.channels = static_cast<std::uint8_t>(config.channels);
  if (config.channels > PA_CHANNELS_MAX || !pa_sample_spec_valid(&spec))
    return std::unexpected("invalid stream configuration");
  // The source's own channel map when the layout matches, so nothing gets remapped.
  pa_channel_map map = source.map;
  if (map.channels != spec.channels)
    pa_channel_map_init_extend(&map, spec.channels, PA_CHANNEL_MAP_DEFAULT);

  pa_context* context = connection->context.get();
  pa_threaded_mainloop* loop = connection->loop.get();
  auto state = std::make_shared<StreamState>();
  state->connection = connection;
  state->on_data = std::move(on_data);
  state->on_error = std::move(on_error);

  LoopLock lock(loop);
  if (!connection->ready()) return std::unexpected(pulse_error(context));
  ProplistPtr props(pa_proplist_new());
  pa_proplist_sets(props.get(), PA_PROP_MEDIA_ROLE, "production");
  state->stream = pa_stream_new_with_proplist(context, "Dictation", &spec, &map, props.get());
  if (!state->stream) return std::unexpected(pulse_error(context));
  pa_stream_set_state_callback(state->stream, on_stream_state, state.get());
  pa_stream_set_read_callback(state->stream, on_read, state.get());

  pa_buffer_attr attr;
  std::memset(&attr, 0xff, sizeof attr);  // every field at the server's default ...
  attr.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(kFragmentUsec, &spec));  // but this
  // Corked until play(). Pinned to the source: if it goes away the stream fails instead of
  // moving to another device in another format.
  const auto flags = static_cast<pa_stream_flags_t>(
      PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY | PA_STREAM_NO_REMAP_CHANNELS |
      PA_STREAM_NO_REMIX_CHANNELS | PA_STREAM_DONT_MOVE);
  auto fail = [&](std::string message) -> Result<std::unique_ptr<shell::InputStream>> {
    release(*state);
    return std::unexpected(std::move(message));
  };
  if (pa_stream_connect_record(state->stream, source.name.c_str(), &attr, flags) < 0)
    return fail(pulse_error(context));
  for (;;) {
    const pa_stream_state_t now = pa_stream_get_state(state->stream);
    if (now == PA_STREAM_READY) break;
    if (!PA_STREAM_IS_GOOD(now))
      return fail("cannot record from " + source.name + ": " + pulse_error(context));
    pa_threaded_mainloop_wait(loop);
  }
  if (!pa_sample_spec_equal(pa_stream_get_sample_spec(state->stream), &spec))
    return fail("the sound server changed the recording format");

  return std::make_unique<PulseStream>(std::move(state));
}

// The host's one connection, shared by the devices and streams made through it.
struct PulseHost {
  std::mutex mutex;
  std::shared_ptr<Connection> connection;

  Result<std::shared_ptr<Connection>> live_connection() {
    std::lock_guard guard(mutex);
    if (connection && connection->ready()) return connection;
    connection.reset();  // died with the server, or never made: connect afresh
    auto fresh = connect();
    if (!fresh) return std::unexpected(fresh.error());
    connection = *fresh;
    return connection;
  }
};

class SourceDevice final : public shell::InputDevice {
 public:
  SourceDevice(std::shared_ptr<Connection> connection, SourceInfo source)
      : connection_(std::move(connection)), source_(std::move(source)) {}
  Result<shell::SupportedStreamConfig> default_input_config() override {
    auto format = sample_format_of(source_.spec.format);
    if (!format) return std::unexpected(format.error());
    return shell::SupportedStreamConfig{source_.spec.channels, source_.spec.rate, *format};
  }
  Result<std::unique_ptr<shell::InputStream>> build_input_stream(
      const shell::StreamConfig& config, shell::DataCallback on_data,
      shell::ErrorCallback on_error) override {
    return build_stream(connection_, source_, config, std::move(on_data), std::move(on_error));
  }

 private:
  std::shared_ptr<Connection> connection_;
  SourceInfo source_;
};

class PulseCaptureHost final : public shell::CaptureHost {
 public:
  Result<std::unique_ptr<shell::InputDevice>> default_input_device() override {
    return device("@DEFAULT_SOURCE@");
  }
  Result<std::unique_ptr<shell::InputDevice>> input_device(const std::string& name) override {
    return device(name);
  }

 private:
  Result<std::unique_ptr<shell::InputDevice>> device(const std::string& name);
  PulseHost host_;
};

Result<std::unique_ptr<shell::InputDevice>> PulseCaptureHost::device(const std::string& name) {
  PulseHost& host = host_;
  // A connection that looked alive may still have lost its server a moment ago; one more
  // attempt on a fresh connection tells that apart from a real failure.
  Result<std::optional<SourceInfo>> source = std::unexpected(std::string());
  std::shared_ptr<Connection> connection;
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto live = host.live_connection();
    if (!live) return std::unexpected(live.error());
    connection = *live;
    source = find_source(*connection, name);
    if (source || connection->ready()) break;
  }
  if (!source) return std::unexpected(source.error());
  if (!source->has_value()) return nullptr;
  return std::make_unique<SourceDevice>(std::move(connection), std::move(**source));
}

// Collects the recordable sources of one listing, then hands them on at its end. Runs on the
// mainloop thread.
struct SourceListing {
  std::vector<shell::InputSource> sources;
  int error = PA_OK;
  std::function<void(SourceListing&)> done;
};

void on_source_list(pa_context* context, const pa_source_info* info, int eol, void* userdata) {
  auto* listing = static_cast<SourceListing*>(userdata);
  if (eol < 0) listing->error = pa_context_errno(context);
  // A monitor records what the speakers play, never the user.
  if (info && info->monitor_of_sink == PA_INVALID_INDEX)
    listing->sources.push_back({info->name, info->description ? info->description : info->name});
  if (eol != 0) listing->done(*listing);
}

class PulseInputSources final : public shell::InputSources {
 public:
  Result<std::vector<shell::InputSource>> list() override {
    auto live = host_.live_connection();
    if (!live) return std::unexpected(live.error());
    const Connection& connection = **live;
    pa_context* context = connection.context.get();
    LoopLock lock(connection.loop.get());
    SourceListing listing;
    bool ended = false;
    listing.done = [&](SourceListing&) {
      ended = true;
      pa_threaded_mainloop_signal(connection.loop.get(), 0);
    };
    OperationPtr op(pa_context_get_source_info_list(context, on_source_list, &listing));
    if (!op) return std::unexpected(pulse_error(context));
    connection.wait(op.get());
    if (!ended) return std::unexpected(pulse_error(context));  // the connection failed
    if (listing.error != PA_OK) return std::unexpected(pa_strerror(listing.error));
    return std::move(listing.sources);
  }

  void watch(std::function<void(std::vector<shell::InputSource>)> changed) override {
    std::lock_guard guard(watch_mutex_);
    if (watcher_) return;
    auto connection = connect();
    if (!connection) return;  // no server: nothing comes or goes
    watcher_ = std::make_unique<Watcher>();
    Watcher* watcher = watcher_.get();
    watcher->connection = *connection;
    watcher->changed = std::move(changed);
    // Set once: a listing that ends starts the next one from inside this very function.
    watcher->listing.done = [watcher](SourceListing& listing) {
      watcher->listing_running = false;
      if (listing.error == PA_OK) {
        try {
          watcher->changed(std::move(listing.sources));
        } catch (...) {  // nothing may unwind into libpulse
        }
      }
      if (watcher->again) list_again(*watcher);
    };
    pa_context* context = watcher->connection->context.get();
    LoopLock lock(watcher->connection->loop.get());
    pa_context_set_subscribe_callback(context, on_event, watcher);
    OperationPtr(pa_context_subscribe(context, PA_SUBSCRIPTION_MASK_SOURCE, nullptr, nullptr));
  }

  ~PulseInputSources() override {
    // The watcher's loop stops first, so no callback reaches the watcher as it goes.
    if (watcher_) pa_threaded_mainloop_stop(watcher_->connection->loop.get());
  }

 private:
  struct Watcher {
    std::shared_ptr<Connection> connection;
    std::function<void(std::vector<shell::InputSource>)> changed;
    SourceListing listing;  // the listing in flight; one at a time is enough
    bool listing_running = false;
    bool again = false;  // something changed while a listing ran
  };

  // On the mainloop thread.
  static void list_again(Watcher& watcher) {
    watcher.again = false;
    watcher.listing.sources.clear();
    watcher.listing.error = PA_OK;
    OperationPtr op(pa_context_get_source_info_list(watcher.connection->context.get(),
                                                    on_source_list, &watcher.listing));
    watcher.listing_running = op != nullptr;
  }

  // A source came or went: the list is read again.
  static void on_event(pa_context*, pa_subscription_event_type_t type, std::uint32_t,
                       void* userdata) {
    auto* watcher = static_cast<Watcher*>(userdata);
    const auto kind = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
    if (kind != PA_SUBSCRIPTION_EVENT_NEW && kind != PA_SUBSCRIPTION_EVENT_REMOVE) return;
    if (watcher->listing_running)
      watcher->again = true;
    else
      list_again(*watcher);
  }

  PulseHost host_;
  std::mutex watch_mutex_;
  std::unique_ptr<Watcher> watcher_;
};

}  // namespace

std::shared_ptr<shell::CaptureHost> make_pulse_capture_host() {
  return std::make_shared<PulseCaptureHost>();
}

std::shared_ptr<shell::InputSources> make_pulse_input_sources() {
  return std::make_shared<PulseInputSources>();
}

}  // namespace orlune::platform::linux
