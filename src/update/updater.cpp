/*
 * Offers the page three operations: look for an update, install the one found, and tell how the
 * program is installed. A check stores its result in Pending, and a later install claims it from
 * there, downloads the archive, verifies it and only then installs it. The operations share one
 * Updater, and a mutex guards its pending part, because checks and installs run on background
 * threads. The lock is held only to read or change that state, not during network or disk work.
 */
#include "update/updater.h"

#include <mutex>
#include <optional>
#include <thread>

#include "api/fetch.h"
#include "page/args.h"
#include "update/check.h"
#include "update/download.h"
#include "update/install.h"
#include "update/minisign.h"

namespace orlune::update {

namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// The update the last check found, kept until it is installed; shared by the two operations.
struct Pending {
  // Guards the three fields below; take it before touching any of them.
  std::mutex mutex;
  std::optional<FoundUpdate> update;
  std::int64_t rid = 0;
  bool installing = false;
};

struct Updater {
  explicit Updater(UpdaterSetup given) : setup(std::move(given)) {}
  UpdaterSetup setup;
  Pending pending;
};

HttpGet http_get(api::ClientOptions options) {
  // The options are captured by value, so the returned function can outlive the call that made it.
  return [options](const std::string& url,
                   const std::vector<std::string>& headers) -> Result<EndpointReply> {
    EndpointReply reply;
    auto head = api::fetch(
        api::FetchRequest{url, headers}, options, [](const api::FetchHead&) { return true; },
        [&reply](std::string_view piece) {
          // Pieces are appended to the local `reply`, which is returned right after the fetch, so
          // they must all have arrived by then.
          reply.body.append(piece);
          return true;
        });
    if (!head) return std::unexpected(head.error());
    reply.status = head->status;
    return reply;
  };
}

// Runs `work` on a thread of its own; the reply comes from there.
void in_background(std::function<void()> work) {
  try {
    // The thread gets a copy of `work`, which leaves the original callable if the thread can't be
    // started. Being detached, it is not waited for, so `work` must own or share whatever it uses.
    std::thread(work).detach();
  } catch (const std::system_error&) {
    // Without a thread the work runs here; it still replies exactly once.
    work();
  }
}

page::CommandResult check(Updater& updater) {
  const UpdaterSetup& setup = updater.setup;
  // These views point into the setup, which lives as long as the Updater.
  std::vector<std::string_view> endpoints(setup.config.endpoints.begin(),
                                          setup.config.endpoints.end());
  CheckConfig config{.endpoints = endpoints,
                     .current_version = setup.current_version,
                     .user_agent = updater_user_agent(setup.current_version)};
  auto found = check_for_update(config, http_get(setup.http));
  std::lock_guard lock(updater.pending.mutex);
  // The outer result tells whether the check worked, the inner optional whether it found anything.
  // In both negative cases the earlier find is forgotten, unless an install is running.
  if (!found || !*found) {
    if (!updater.pending.installing) updater.pending.update.reset();
    if (!found) return std::unexpected(found.error());
    return ordered_json(nullptr);
  }
  const FoundUpdate& update = **found;
  // Built before the update is moved into Pending below, as the move would empty the strings read
  // here.
  ordered_json description{
      {"rid", ++updater.pending.rid},
      {"currentVersion", update.current_version},
      {"version", update.version},
      {"date", update.date ? ordered_json(*update.date) : ordered_json(nullptr)},
      {"body", update.body ? ordered_json(*update.body) : ordered_json(nullptr)},
      {"rawJson", update.raw_json},
  };
  if (!updater.pending.installing) updater.pending.update = std::move(**found);
  return description;
}

page::CommandResult download_and_install(Updater& updater, const std::string& channel,
                                         std::optional<std::int64_t> rid) {
  const UpdaterSetup& setup = updater.setup;
  std::optional<FoundUpdate> update;
  {
    std::lock_guard lock(updater.pending.mutex);
    // A caller without a rid accepts whatever update is pending; one with a rid gets it only if no
    // later check has found another.
    if (!updater.pending.update || (rid && *rid != updater.pending.rid))
      return std::unexpected("no update was found to install; check for updates first");
    if (updater.pending.installing) return std::unexpected("an update is already being installed");
    // Testing and setting the flag under one lock lets only one of two simultaneous calls go on.
    // The copy taken next is then used without the lock.
    updater.pending.installing = true;
    update = *updater.pending.update;
  }
  // The returns below go through here; one that bypassed it would leave `installing` set and block
  // later installs. A failure keeps the update so that it can be tried again, while success clears
  // it.
  auto finish = [&](page::CommandResult result) {
    std::lock_guard lock(updater.pending.mutex);
    updater.pending.installing = false;
    if (result) updater.pending.update.reset();
    return result;
  };

  auto bundle = locate_bundle(setup.executable);
  if (!bundle) return finish(std::unexpected(bundle.error()));
  const std::string event = "updater://progress/" + channel;
  auto archive = download_release(
      DownloadRequest{update->download.url, updater_user_agent(setup.current_version)}, setup.http,
      [&](ordered_json message) { setup.events->emit(event, std::move(message)); });
  if (!archive) return finish(std::unexpected(archive.error()));
  // Must stay ahead of install_bundle: the same in-memory bytes are verified and then installed.
  if (auto verified = verify_release(setup.config.pubkey, update->download.signature, *archive);
      !verified)
    return finish(std::unexpected(verified.error()));
  InstallContext context{
      .bundle = *bundle, .fallback_staging = setup.fallback_staging, .runner = &*setup.privileged};
  if (auto installed = install_bundle(*archive, context); !installed)
    return finish(std::unexpected(installed.error()));
  return finish(ordered_json(nullptr));
}

}  // namespace

std::string_view installation_name(Installation installation) {
  switch (installation) {
    case Installation::Bundle:
      return "bundle";
    case Installation::System:
      return "system";
    // Leaves the switch for the final return, which also serves a value outside the enumeration.
    case Installation::Development:
      break;
  }
  return "development";
}

std::string updater_user_agent(std::string_view version) {
  return "orlune-updater/" + std::string(version);
}

page::Operations updater_operations(UpdaterSetup setup) {
  // Each operation holds a share, and so does the background work, so the Updater stays alive
  // while a thread still uses it.
  auto updater = std::make_shared<Updater>(std::move(setup));
  page::Operations ops;
  ops["updater.check"] = [updater](const json&, page::OperationReply reply) {
    in_background([updater, reply] { reply(check(*updater)); });
  };
  ops["updater.installation"] = [updater](const json&, page::OperationReply reply) {
    reply(ordered_json(installation_name(installation_of(updater->setup.executable))));
  };
  ops["updater.download_and_install"] = [updater](const json& args, page::OperationReply reply) {
    auto channel = page::string_arg(args, "updater.download_and_install", "channel");
    if (!channel) return reply(std::unexpected(channel.error()));
    std::optional<std::int64_t> rid;
    if (args.contains("rid")) {
      auto given = page::integer_arg(args, "updater.download_and_install", "rid");
      if (!given) return reply(std::unexpected(given.error()));
      rid = *given;
    }
    // The arguments were checked before this point, so a bad call is answered without a thread.
    // `args` is only a reference, hence the copied values.
    in_background([updater, reply, channel = *channel, rid] {
      reply(download_and_install(*updater, channel, rid));
    });
  };
  return ops;
}

}  // namespace orlune::update
