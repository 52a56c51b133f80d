// services: xvfb bus keyring
// The self-update from end to end: this build installed as a bundle of the current version, a
// release of the same program under the next version packed and signed by scripts/release
// (with a throwaway minisign key) and served over HTTPS on 127.0.0.1 (throwaway certificate,
// trusted through the test hooks). The page's settings flow runs through the bridge as the page
// calls it: check, download and install with progress, restart; the program comes back as the
// new version from the same path with its settings and token. Before any update, the bundle's
// first start puts it in the user's menu, follows it when it moves and takes it out again.
#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/command.h"
#include "support/eventually.h"
#include "support/files.h"
#include "support/harness.h"
#include "support/program.h"
#include "support/update_fixtures.h"
#include "support/windows.h"

namespace orlune::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr const char* kNotes = "Sửa lỗi dán";
constexpr const char* kToken = "e2e-token";

// The page's flow: check, install with the progress events in hand, then restart once the test
// has put the next launch's script in place (it says so by resizing the window to 700 wide).
constexpr const char* kUpdateScript = R"JS(
(async () => {
  const b = window.__ORLUNE__;
  const settle = (p) => p.then((v) => ["ok", v], (e) => ["err", String(e)]);
  const r = { stage: "checking", progress: [] };
  const publish = () => { document.title = "probe " + JSON.stringify(r); };
  const earlier = b.__event;
  b.__event = (name, payload) => {
    if (name === "updater://progress/e2e") {
      const p = typeof payload === "string" ? JSON.parse(payload) : payload;
      r.progress.push([p.seq, p.event, p.data === undefined ? "none" : p.data]);
    }
    if (earlier) earlier.call(b, name, payload);
  };
  await b.plugin("event.listen", { event: "updater://progress/e2e" });
  r.version = await settle(b.plugin("app.version"));
  r.check = await settle(b.plugin("updater.check"));
  const found = r.check[1];
  const rid = found && found.rid;
  // The title is cut after a few hundred bytes: the fields the test reads, not rawJson.
  if (found) r.check[1] = { version: found.version, currentVersion: found.currentVersion,
                            date: found.date, body: found.body };
  r.stage = "checked";
  publish();
  if (found)
    r.install = await settle(b.plugin("updater.download_and_install", { channel: "e2e", rid }));
  r.stage = "installed";
  // Progress as a summary, in the page's order (by seq).
  r.progress.sort((x, y) => x[0] - y[0]);
  const chunks = r.progress.filter((p) => p[1] === "Progress");
  r.summary = {
    seqsCountFromZero: r.progress.every((p, i) => p[0] === i),
    first: r.progress[0] || null,
    last: r.progress[r.progress.length - 1] || null,
    chunks: chunks.length,
    received: chunks.reduce((n, p) => n + p[2].chunkLength, 0),
  };
  r.count = r.progress.length;
  delete r.progress;
  publish();
  while (window.innerWidth !== 700) await new Promise((go) => addEventListener("resize", go, { once: true }));
  r.restart = await settle(b.plugin("process.restart"));
  r.stage = "restart failed";
  publish();
})();
)JS";

// What the restarted program reports.
constexpr const char* kRestartedScript = R"JS(
(async () => {
  const b = window.__ORLUNE__;
  const settle = (p) => p.then((v) => ["ok", v], (e) => ["err", String(e)]);
  const r = { stage: "restarted" };
  r.version = await settle(b.plugin("app.version"));
  r.settings = await settle(b.invoke("get_settings"));
  r.token = await settle(b.invoke("get_token"));
  r.check = await settle(b.plugin("updater.check"));
  document.title = "probe " + JSON.stringify(r);
})();
)JS";

void run_ok(const std::string& command) {
  auto r = run_command(command + " 2>&1");
  ASSERT_EQ(r.status, 0) << command << "\n" << r.out;
}

// This build's bundle component under `prefix`, stripped as a release is.
void install_build(const fs::path& prefix) {
  run_ok("cmake --install " + shell_quoted(ORLUNE_BINARY_DIR) +
         " --component bundle --strip --prefix " + shell_quoted(prefix.string()));
}

// Made once for the suite: the installed old bundle, the release of the next version, the
// signing keys, the certificate and the server.
struct Release {
  TempDir dir;
  fs::path bundle, next, out, archive, cert;
  MinisignKeys keys;
  std::string url_base, pubkey;
  std::unique_ptr<httplib::SSLServer> server;
  std::thread serving;
  int port = 0;

  ~Release() {
    if (server) server->stop();
    if (serving.joinable()) serving.join();
  }
};

class UpdateEndToEnd : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    release = new Release;
    Release& r = *release;
    make_release(r);
    ready = !testing::Test::HasFailure();
  }
  static void TearDownTestSuite() {
    delete release;
    release = nullptr;
  }

  static void make_release(Release& r) {
    r.cert = r.dir.path / "cert.pem";
    const fs::path key = r.dir.path / "key.pem";
    run_ok(
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 "
        "-subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout " +
        shell_quoted(key.string()) + " -out " + shell_quoted(r.cert.string()));
    fs::create_directories(r.dir.path / "keys");
    r.keys = make_minisign_keys(r.dir.path / "keys");
    r.pubkey = base64(read_text(r.keys.public_key));

    // Bound first: the release names the address its archive is served from.
    r.out = r.dir.path / "out";
    fs::create_directories(r.out);
    r.server = std::make_unique<httplib::SSLServer>(r.cert.c_str(), key.c_str());
    ASSERT_TRUE(r.server->is_valid());
    ASSERT_TRUE(r.server->set_mount_point("/", r.out.string()));
    r.port = r.server->bind_to_any_port("127.0.0.1");
    ASSERT_GT(r.port, 0);
    r.serving = std::thread([&r] { r.server->listen_after_bind(); });
    r.url_base = "https://127.0.0.1:" + std::to_string(r.port);

    r.bundle = r.dir.path / "apps/orlune";
    ASSERT_NO_FATAL_FAILURE(install_build(r.bundle));
    const fs::path& next = r.next = r.dir.path / "next/orlune";
    ASSERT_NO_FATAL_FAILURE(install_build(next));
    run_ok("cp " + shell_quoted(ORLUNE_NEXT_PROGRAM) + " " +
           shell_quoted((next / "bin/orlune").string()) + " && strip " +
           shell_quoted((next / "bin/orlune").string()));
    run_ok("ORLUNE_RELEASE_BUNDLE=" + shell_quoted(next.string()) + " ORLUNE_RELEASE_NOTES=" +
           shell_quoted(kNotes) + " " + ORLUNE_SOURCE_DIR "/scripts/release " +
           ORLUNE_NEXT_VERSION " " + shell_quoted(r.keys.secret_key.string()) + " " +
           shell_quoted(r.out.string()) + " " + r.url_base);
    r.archive = r.out / ("orlune-" ORLUNE_NEXT_VERSION "-linux-x86_64.tar.gz");
  }

  void SetUp() override { ASSERT_TRUE(ready) << "the bundles or the release could not be made"; }

  static Release* release;
  static bool ready;
};

Release* UpdateEndToEnd::release = nullptr;
bool UpdateEndToEnd::ready = false;

TEST_F(UpdateEndToEnd, ReleaseToolPacksOneFolderSignsAndDescribes) {
  const Release& r = *release;
  ASSERT_TRUE(fs::exists(r.archive));

  // One top-level folder holding the whole bundle.
  std::istringstream listing(command_output("tar -tzf " + shell_quoted(r.archive.string())));
  std::set<std::string> tops, entries;
  for (std::string line; std::getline(listing, line);) {
    tops.insert(line.substr(0, line.find('/')));
    entries.insert(line);
  }
  EXPECT_EQ(tops, std::set<std::string>{"orlune"});
  for (const char* file :
       {"orlune/.orlune-bundle", "orlune/bin/orlune", "orlune/lib/orlune/orlune-page.so",
        "orlune/share/applications/app.orlune.desktop"})
    EXPECT_TRUE(entries.contains(file)) << file;

  const fs::path minisig = r.archive.string() + ".minisig";
  EXPECT_EQ(run_command("minisign -V -q -p " + shell_quoted(r.keys.public_key.string()) + " -m " +
                        shell_quoted(r.archive.string()))
                .status,
            0);

  json manifest = json::parse(read_file(r.out / "updater-linux.json"));
  EXPECT_EQ(manifest["version"], ORLUNE_NEXT_VERSION);
  EXPECT_EQ(manifest["notes"], kNotes);
  EXPECT_TRUE(std::regex_match(manifest["pub_date"].get<std::string>(),
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")))
      << manifest["pub_date"];
  const json entry{{"url", r.url_base + "/" + r.archive.filename().string()},
                   {"signature", base64(read_text(minisig))}};
  EXPECT_EQ(manifest["platforms"]["linux-x86_64-app"], entry);
  EXPECT_EQ(manifest["platforms"]["linux-x86_64"], entry);
  EXPECT_FALSE(manifest.contains("url")) << "per-platform form only";
}

TEST_F(UpdateEndToEnd, ChecksInstallsAndRestartsAsTheNewVersionKeepingSettingsAndToken) {
  const Release& r = *release;
  const json settings{{"language", "vi"}, {"autoPaste", false}, {"initialPrompt", "Giữ nguyên"}};
  const fs::path settings_file =
      fs::path(harness_env("XDG_DATA_HOME")) / "app.orlune.desktop/settings.json";
  fs::create_directories(settings_file.parent_path());
  write_file(settings_file, settings.dump());
  run_ok("printf '%s' " + std::string(kToken) +
         " | secret-tool store --label=Orlune application app.orlune.desktop key session_token");

  Program app({.name = "update",
               .page_script = kUpdateScript,
               .executable = r.bundle / "bin/orlune",
               .hook_files = {{"orlune-ca.pem", read_file(r.cert)},
                              {"orlune-update-source",
                               r.url_base + "/updater-{{target}}.json\n" + r.pubkey + "\n"}}});
  const std::string window = app.wait_for_window();
  ASSERT_FALSE(window.empty()) << app.err();

  std::optional<json> seen;
  auto stage_is = [&](const char* stage) {
    seen = app.hooks().probe();
    return seen && (*seen)["stage"] == stage;
  };
  ASSERT_TRUE(eventually([&] { return stage_is("installed"); }))
      << (seen ? seen->dump() : "no probe") << "\n"
      << app.hooks().log() << app.err();
  const json& before = *seen;
  EXPECT_EQ(before["version"], json({"ok", ORLUNE_VERSION}));
  ASSERT_EQ(before["check"][0], "ok") << before["check"];
  const json& found = before["check"][1];
  EXPECT_EQ(found["version"], ORLUNE_NEXT_VERSION);
  EXPECT_EQ(found["currentVersion"], ORLUNE_VERSION);
  EXPECT_EQ(found["body"], kNotes);
  EXPECT_EQ(found["date"], json::parse(read_file(r.out / "updater-linux.json"))["pub_date"]);
  EXPECT_EQ(before["install"], json({"ok", nullptr}));

  // Started with the archive's length, every piece, Finished; seq counts from 0 without gaps.
  const json& progress = before["summary"];
  const std::uint64_t size = fs::file_size(r.archive);
  const int count = before["count"];
  EXPECT_EQ(progress["seqsCountFromZero"], true);
  EXPECT_EQ(progress["first"], json({0, "Started", json::object({{"contentLength", size}})}));
  EXPECT_EQ(progress["last"], json({count - 1, "Finished", "none"}));
  EXPECT_EQ(progress["chunks"], count - 2);
  EXPECT_EQ(progress["received"], size);

  // The new bundle is in place before the restart; nothing else is left beside it.
  EXPECT_EQ(run_command("cmp -s " + shell_quoted((r.bundle / "bin/orlune").string()) + " " +
                        shell_quoted((r.next / "bin/orlune").string()))
                .status,
            0);
  std::vector<fs::path> beside;
  for (const auto& e : fs::directory_iterator(r.bundle.parent_path())) beside.push_back(e.path());
  EXPECT_EQ(beside, std::vector<fs::path>{r.bundle});
  EXPECT_TRUE(fs::exists(r.bundle / ".orlune-bundle"));

  const pid_t pid = app.pid();
  app.hooks().inject(kRestartedScript);
  resize(window, 700, 600);
  ASSERT_TRUE(eventually([&] { return stage_is("restarted"); }))
      << (seen ? seen->dump() : "no probe") << "\n"
      << app.hooks().log() << app.err();
  const json& after = *seen;
  EXPECT_EQ(after["version"], json({"ok", ORLUNE_NEXT_VERSION}));
  EXPECT_EQ(after["check"], json({"ok", nullptr})) << "the new version is the latest";
  EXPECT_EQ(after["token"], json({"ok", kToken}));
  ASSERT_EQ(after["settings"][0], "ok") << after["settings"];
  for (const auto& [name, value] : settings.items())
    EXPECT_EQ(after["settings"][1][name], value) << name;

  // The same process, now running the file at the same path.
  EXPECT_TRUE(app.running());
  EXPECT_EQ(app.pid(), pid);
  EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(pid) + "/exe"), r.bundle / "bin/orlune");
  json stored = json::parse(read_file(settings_file));
  for (const auto& [name, value] : settings.items()) EXPECT_EQ(stored[name], value) << name;
  EXPECT_EQ(command_output("secret-tool lookup application app.orlune.desktop key session_token"),
            kToken);
}

// The user's menu as a bundle leaves it under its own XDG data and config homes, read with the
// desktop's own tools.
struct Menu {
  TempDir home;
  fs::path data = home.path / "data", config = home.path / "config";
  fs::path entry = data / "applications/app.orlune.desktop";

  std::map<std::string, std::string> env() const {
    return {{"XDG_DATA_HOME", data.string()}, {"XDG_CONFIG_HOME", config.string()}};
  }
  std::string run(const std::string& command) const {
    return command_output("XDG_DATA_HOME=" + shell_quoted(data.string()) +
                          " XDG_CONFIG_HOME=" + shell_quoted(config.string()) + " " + command);
  }
  std::string scheme_handler() const {
    return run("xdg-mime query default x-scheme-handler/orlune 2>/dev/null");
  }
  // The Exec lines of the entry, the actions' too.
  std::vector<std::string> exec_lines() const {
    std::vector<std::string> lines;
    std::istringstream text(read_file(entry));
    for (std::string line; std::getline(text, line);)
      if (line.starts_with("Exec=")) lines.push_back(line);
    return lines;
  }
  // Every file under the data home, relative to it.
  std::set<fs::path> files() const {
    std::set<fs::path> found;
    for (const auto& e : fs::recursive_directory_iterator(data))
      if (!e.is_directory()) found.insert(fs::relative(e.path(), data));
    return found;
  }
};

// The bundle's program on every Exec line, quoted as its path needs (it holds a space).
bool runs_bundle(const Menu& menu, const fs::path& bundle) {
  const auto lines = menu.exec_lines();
  const std::string start = "Exec=\"" + (bundle / "bin/orlune").string() + "\" ";
  return lines.size() == 4 && std::ranges::all_of(lines, [&](const std::string& line) {
           return line.starts_with(start);
         });
}

TEST(BundleFirstStart, PutsTheBundleInTheMenuFollowsAMoveAndRemovesWhatItWrote) {
  TempDir dir;
  const Menu menu;
  const fs::path first = dir.path / "Ứng dụng/orlune";
  ASSERT_NO_FATAL_FAILURE(install_build(first));
  std::set<fs::path> written{"applications/app.orlune.desktop"};
  for (const auto& e : fs::recursive_directory_iterator(first / "share/icons"))
    if (e.is_regular_file())
      written.insert("icons" / fs::relative(e.path(), first / "share/icons"));
  ASSERT_EQ(written.size(), 5u);

  {
    Program app({.name = "first-start", .env = menu.env(), .executable = first / "bin/orlune"});
    ASSERT_TRUE(eventually([&] { return app.hooks().first("deep-link registered"); })) << app.err();
    EXPECT_TRUE(runs_bundle(menu, first)) << read_file(menu.entry);
    EXPECT_EQ(menu.scheme_handler(), "app.orlune.desktop");
    auto validated =
        run_command("desktop-file-validate " + shell_quoted(menu.entry.string()) + " 2>&1");
    EXPECT_EQ(validated.status, 0) << validated.out;
    EXPECT_EQ(validated.out, "");
    for (const auto& file : written) EXPECT_TRUE(fs::exists(menu.data / file)) << file;
    EXPECT_EQ(app.err(), "");
  }

  const fs::path moved = dir.path / "moved elsewhere/orlune";
  fs::create_directories(moved.parent_path());
  fs::rename(first, moved);
  {
    Program app({.name = "moved", .env = menu.env(), .executable = moved / "bin/orlune"});
    // Registered again only once the menu is done with: nothing writes after the removal.
    ASSERT_TRUE(eventually([&] { return app.hooks().first("deep-link registered"); })) << app.err();
    EXPECT_TRUE(runs_bundle(menu, moved)) << read_file(menu.entry);
    EXPECT_EQ(menu.scheme_handler(), "app.orlune.desktop");
    EXPECT_EQ(app.err(), "");
    EXPECT_EQ(read_file(menu.entry).find(first.string()), std::string::npos);
  }

  const auto before = menu.files();
  Program remove({.name = "remove",
                  .args = {"--remove-desktop-integration"},
                  .env = menu.env(),
                  .executable = moved / "bin/orlune"});
  ASSERT_EQ(remove.wait_exit(), 0) << remove.err();
  EXPECT_EQ(remove.err(), "");
  std::set<fs::path> removed;
  for (const auto& file : before)
    if (!fs::exists(menu.data / file)) removed.insert(file);
  written.insert("app.orlune.desktop/desktop-integration");
  EXPECT_EQ(removed, written);
  EXPECT_EQ(menu.scheme_handler(), "");
}

}  // namespace
}  // namespace orlune::test
