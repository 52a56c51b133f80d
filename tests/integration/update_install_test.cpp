// services: none
// The updater against a real HTTPS server on 127.0.0.1 (throwaway certificate), real archives
// and real minisign signatures: check, download with progress, verify, install; and the faults.
#include <gtest/gtest.h>
#include <httplib.h>
#include <pwd.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <future>
#include <random>
#include <thread>

#include "platform/linux/pkexec/privileged_runner.h"
#include "support/fake_privileged.h"
#include "support/fake_shell.h"
#include "support/update_fixtures.h"
#include "update/extract.h"
#include "update/install.h"
#include "update/updater.h"

namespace orlune::update {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::ArchiveEntry;
using Kind = ArchiveEntry::Kind;

// A small bundle whose VERSION file and start script both carry `version`. Archives built from two
// versions therefore differ in content, and one read of VERSION tells which of them is installed.
std::vector<ArchiveEntry> bundle_entries(const std::string& version) {
  return {{"orlune", Kind::Folder, "", 0755},
          {"orlune/.orlune-bundle", Kind::File, ""},
          {"orlune/bin/orlune", Kind::File, "#!/bin/sh\necho " + version + "\n", 0755},
          {"orlune/VERSION", Kind::File, version}};
}

// Bytes gzip cannot shrink, so that the archive arrives in several pieces.
std::string noise(std::size_t size) {
  // The fixed seed yields the same bytes on each run, so a failure that depends on the content can
  // be repeated.
  std::mt19937 random(7);
  std::string out(size, '\0');
  for (char& c : out) c = static_cast<char>(random() & 0xFF);
  return out;
}

// Built from both iterators, not from a C string, because an archive holds zero bytes that would
// otherwise end the text early.
std::string as_text(const std::vector<std::uint8_t>& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

// Every file below `folder` with its content: what "nothing changed" is compared on.
std::map<std::string, std::string> snapshot(const fs::path& folder) {
  // Keys are paths relative to `folder` in sorted order, so the order in which the file system
  // lists entries does not matter. Folders are entered as "<dir>", which makes an added or lost
  // empty folder count as a change. Permissions and times are not compared.
  std::map<std::string, std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(folder))
    files[fs::relative(e.path(), folder).string()] =
        e.is_regular_file() ? test::read_text(e.path()) : "<dir>";
  return files;
}

// Each test gets a temporary folder with an installed 0.1.11 bundle, two key pairs and a running
// HTTPS server. A test picks what is offered with announce(), builds the updater with operations()
// and drives it through call(). The handlers run on the server's threads and read the fixture's
// members, so those members must outlive the server loop.
class UpdateServerTest : public testing::Test {
 protected:
  void SetUp() override {
    cert = dir.path / "cert.pem";
    fs::path key = dir.path / "key.pem";
    // The certificate carries the address as an IP subject alternative name, since a client that
    // connects to an IP address checks it against that and not against a DNS name. It is
    // self-signed, so operations() can pass the same file as the authority to trust.
    std::string command =
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 "
        "-subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout '" +
        key.string() + "' -out '" + cert.string() + "' 2>/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);
    fs::create_directories(dir.path / "keys/a");
    // The updater is given only the public key from the first pair. The second pair produces
    // signatures that are well formed but made by a key it does not accept.
    fs::create_directories(dir.path / "keys/b");
    keys = test::make_minisign_keys(dir.path / "keys/a");
    other_keys = test::make_minisign_keys(dir.path / "keys/b");
    // The base64 covers the whole text of the key file, not just its key line; sign() wraps a
    // signature file in the same way.
    pubkey = test::base64(test::read_text(keys.public_key));

    // A bundle of version 0.1.11 that the program "runs" from.
    bundle = dir.path / "apps/orlune";
    fs::create_directories(bundle);
    // The leading "orlune/" of each entry is dropped on extraction: "orlune/VERSION" ends up as
    // apps/orlune/VERSION, which is where the tests read it.
    ASSERT_TRUE(extract_bundle_archive(test::make_tar_gz(bundle_entries("0.1.11")), bundle));
    before = snapshot(bundle);

    archive = test::make_tar_gz(bundle_entries("0.2.0"));
    // One mebibyte of noise keeps the compressed archive about that large, which the progress test
    // needs in order to see several pieces.
    archive_big = test::make_tar_gz({{"orlune", Kind::Folder, "", 0755},
                                     {"orlune/.orlune-bundle", Kind::File, ""},
                                     {"orlune/VERSION", Kind::File, "0.2.0"},
                                     {"orlune/blob", Kind::File, noise(1 << 20)}});
    // The default signature. It also fits the chunked and cut routes, because both take their
    // bytes from this same archive.
    signature = sign(archive_big, keys);

    server = std::make_unique<httplib::SSLServer>(cert.c_str(), key.c_str());
    ASSERT_TRUE(server->is_valid());
    server->Get(
        "/latest/updater-linux.json", [this](const httplib::Request& req, httplib::Response& res) {
          // Requests arrive on a server thread while the test's own thread may be replacing the
          // manifest in announce().
          std::lock_guard lock(mutex);
          manifest_headers = {req.get_header_value("Accept"), req.get_header_value("User-Agent")};
          res.set_content(manifest, "application/json");
        });
    server->Get("/orlune.tar.gz", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex);
      download_accept = req.get_header_value("Accept");
      res.set_content(as_text(archive_big), "application/gzip");
    });
    server->Get("/chunked.tar.gz", [this](const httplib::Request&, httplib::Response& res) {
      // A chunked response has no Content-Length header, so the client cannot know the size in
      // advance. done() writes the final chunk that marks a complete body.
      res.set_chunked_content_provider(
          "application/gzip", [this](std::size_t, httplib::DataSink& sink) {
            sink.write(reinterpret_cast<const char*>(archive_big.data()), archive_big.size());
            sink.done();
            return true;
          });
    });
    server->Get("/cut.tar.gz", [this](const httplib::Request&, httplib::Response& res) {
      // Announces the whole archive, sends half, and hangs up.
      res.set_content_provider(archive_big.size(), "application/gzip",
                               [this](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                 // For an archive of 1,000,001 bytes, the first call has offset 0
                                 // and writes 500,000. The next has offset 500,000, which is not
                                 // below half, so false aborts the response with 500,001 announced
                                 // bytes still owed.
                                 if (offset >= archive_big.size() / 2) return false;
                                 sink.write(reinterpret_cast<const char*>(archive_big.data()),
                                            archive_big.size() / 2);
                                 return true;
                               });
    });
    // The status comes from the path, so /status/451 answers 451 with no body, and a test can ask
    // for codes that have no registered meaning.
    server->Get(R"(/status/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
      res.status = std::stoi(req.matches[1]);
    });
    server->Get("/hostile.tar.gz", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(as_text(hostile), "application/gzip");
    });
    // The system picks a free port, so test runs side by side do not collide. The URLs in the
    // endpoint and the manifest contain this number, so both are built after the bind.
    port = server->bind_to_any_port("127.0.0.1");
    ASSERT_GT(port, 0);
    // Bound already: connections wait in the backlog until the loop runs.
    thread = std::thread([this] { server->listen_after_bind(); });
    // {{target}} is left for the updater to fill in; the route registered above answers when it
    // becomes "linux".
    endpoint = "https://127.0.0.1:" + std::to_string(port) + "/latest/updater-{{target}}.json";
    // The array holds a view into `endpoint`, not a copy, so the string has to be complete here
    // and must not be reassigned afterwards.
    endpoints[0] = endpoint;
    announce("/orlune.tar.gz", signature);
  }

  void TearDown() override {
    // stop() makes listen_after_bind() return; without it the join would wait forever. Once
    // joined, the loop no longer uses the fixture's members.
    server->stop();
    if (thread.joinable()) thread.join();
  }

  // Signing works on a file, so the bytes are written out first. The counter gives each call its
  // own name (signed-0 in SetUp, then signed-1 and so on), and no call overwrites the file of an
  // earlier one.
  std::string sign(const std::vector<std::uint8_t>& bytes, const test::MinisignKeys& with) {
    fs::path file = dir.path / ("signed-" + std::to_string(signed_files++));
    test::write_bytes(file, bytes);
    return test::base64(test::minisign_sign(with, file));
  }

  // Replaces the whole manifest, so it must run before the check that should see it. The default
  // version is newer than the 0.1.11 the updater is told it runs.
  void announce(const std::string& path, const std::string& sig, const char* version = "0.2.0") {
    std::lock_guard lock(mutex);
    // Members out of sorted order and indented, as a hand-written manifest may be.
    nlohmann::ordered_json entry{{"url", "https://127.0.0.1:" + std::to_string(port) + path},
                                 {"signature", sig}};
    manifest = nlohmann::ordered_json{{"version", version},
                                      {"platforms", {{"linux-x86_64", entry}}},
                                      {"notes", "Bản mới"},
                                      {"pub_date", "2026-12-16T08:00:00Z"}}
                   .dump(2);
  }

  page::Operations operations() {
    api::ClientOptions http;
    // No system authority vouches for the throwaway certificate, so it is named here as the one to
    // verify the server against.
    http.ca_file = cert.string();
    return updater_operations(UpdaterSetup{
        .config = {endpoints, pubkey, "passive"},
        .current_version = "0.1.11",
        .executable = bundle / "bin/orlune",
        .fallback_staging = dir.path / "fallback",
        .http = http,
        .events = shell.services().events,
        .privileged = Ref<shell::PrivilegedRunner>(runner),
    });
  }

  // Turns an operation that answers through a callback into a blocking call. The callback refers
  // to the local promise, which stays alive because get() waits for the answer. An operation must
  // answer exactly once: a second answer would throw, and none would leave the test waiting.
  static page::CommandResult call(page::Operations& ops, const std::string& name,
                                  const json& args) {
    std::promise<page::CommandResult> done;
    auto result = done.get_future();
    ops.at(name)(args, [&done](page::CommandResult r) { done.set_value(std::move(r)); });
    return result.get();
  }

  // Checks and installs; the installation's result.
  page::CommandResult check_and_install(page::Operations& ops) {
    // The check has to come first, because the install call passes only a channel and relies on
    // what the check found. EXPECT is used since ASSERT cannot return from a function that has a
    // result.
    auto found = call(ops, "updater.check", json::object());
    EXPECT_TRUE(found && found->is_object()) << (found ? found->dump() : found.error());
    return call(ops, "updater.download_and_install", {{"channel", "c1"}});
  }

  // The channel passed to the install, "c1", is the last part of the event name. Messages keep the
  // order in which the fake shell lists them.
  std::vector<json> progress() {
    std::vector<json> messages;
    for (auto& [name, payload] : shell.events_named("updater://progress/c1"))
      messages.push_back(json::parse(payload));
    return messages;
  }

  // Two conditions: the bundle's tree equals the snapshot from SetUp, and its parent folder holds
  // nothing but the bundle, so an abandoned staging folder fails the test as well.
  void expect_untouched() {
    EXPECT_EQ(snapshot(bundle), before);
    std::vector<fs::path> beside;
    for (const auto& e : fs::directory_iterator(bundle.parent_path())) beside.push_back(e.path());
    EXPECT_EQ(beside, std::vector<fs::path>{bundle}) << "temporary folders left behind";
  }

  // Declared first and so destroyed last, after the members whose files lie in it.
  test::TempDir dir;
  test::FakeShell shell;
  // The test keeps this handle to the runner the updater uses, to see afterwards which moves were
  // requested.
  std::shared_ptr<test::RecordingPrivilegedRunner> runner =
      std::make_shared<test::RecordingPrivilegedRunner>();
  fs::path cert, bundle;
  test::MinisignKeys keys, other_keys;
  std::string pubkey, signature, endpoint;
  std::string_view endpoints[1];
  std::map<std::string, std::string> before;
  std::vector<std::uint8_t> archive, archive_big, hostile;
  int signed_files = 0;
  std::unique_ptr<httplib::SSLServer> server;
  std::thread thread;
  int port = 0;
  std::mutex mutex;
  std::string manifest;  // the text the endpoint serves
  std::vector<std::string> manifest_headers;
  std::string download_accept;
};

TEST_F(UpdateServerTest, ChecksDownloadsVerifiesAndInstalls) {
  auto ops = operations();
  auto found = call(ops, "updater.check", json::object());
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ((*found)["version"], "0.2.0");
  EXPECT_EQ((*found)["currentVersion"], "0.1.11");
  EXPECT_EQ((*found)["date"], "2026-12-16T08:00:00Z");
  EXPECT_EQ((*found)["body"], "Bản mới");
  // The manifest must come back byte for byte. Parsing it and dumping it again would sort the
  // members, putting "notes" before "version", and fail here.
  EXPECT_EQ((*found)["rawJson"], manifest);
  EXPECT_EQ(manifest_headers,
            (std::vector<std::string>{"application/json", "orlune-updater/0.1.11"}));

  auto installed = call(ops, "updater.download_and_install", {{"channel", "c1"}});
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(download_accept, "application/octet-stream");
  EXPECT_EQ(test::read_text(bundle / "VERSION"), "0.2.0");
  EXPECT_TRUE(fs::exists(bundle / ".orlune-bundle"));
  // The test's user can write the temporary folder, so the swap must succeed without asking for
  // privileges.
  EXPECT_TRUE(runner->calls.empty());

  auto messages = progress();
  ASSERT_GE(messages.size(), 4u);  // Started, at least two pieces, Finished
  // Adds up the sizes of the Progress messages. However the body was split, they must total the
  // archive size, so a piece reported twice or not at all shows up.
  std::uint64_t received = 0;
  for (std::size_t i = 0; i < messages.size(); ++i) {
    EXPECT_EQ(messages[i]["seq"], i);
    const std::string event = messages[i]["event"];
    if (i == 0) {
      EXPECT_EQ(event, "Started");
      EXPECT_EQ(messages[i]["data"]["contentLength"], archive_big.size());
    } else if (i + 1 == messages.size()) {
      EXPECT_EQ(event, "Finished");
      EXPECT_FALSE(messages[i].contains("data"));
    } else {
      EXPECT_EQ(event, "Progress");
      received += messages[i]["data"]["chunkLength"].get<std::uint64_t>();
    }
  }
  EXPECT_EQ(received, archive_big.size());
  // Nothing is left beside the bundle.
  std::vector<fs::path> beside;
  for (const auto& e : fs::directory_iterator(bundle.parent_path())) beside.push_back(e.path());
  EXPECT_EQ(beside, std::vector<fs::path>{bundle});
}

TEST_F(UpdateServerTest, NoContentLengthStartsWithNull) {
  // The bytes are those of the plain route, so the signature still holds; only the way the body is
  // framed differs.
  announce("/chunked.tar.gz", signature);
  auto ops = operations();
  auto installed = check_and_install(ops);
  ASSERT_TRUE(installed) << installed.error();
  auto messages = progress();
  ASSERT_FALSE(messages.empty());
  EXPECT_TRUE(messages.front()["data"]["contentLength"].is_null());
  EXPECT_EQ(messages.back()["event"], "Finished");
  EXPECT_EQ(test::read_text(bundle / "VERSION"), "0.2.0");
}

TEST_F(UpdateServerTest, SameVersionIsNoUpdate) {
  // The leading "v" must not count in the comparison: v0.1.11 equals the running 0.1.11, and the
  // check answers null, not an error.
  announce("/orlune.tar.gz", signature, "v0.1.11");
  auto ops = operations();
  auto found = call(ops, "updater.check", json::object());
  ASSERT_TRUE(found) << found.error();
  EXPECT_TRUE(found->is_null());
  // With no update found there is nothing to install, so the call has to fail and must not reuse
  // or fetch an archive.
  auto install = call(ops, "updater.download_and_install", {{"channel", "c1"}});
  EXPECT_FALSE(install);
  expect_untouched();
}

TEST_F(UpdateServerTest, FaultsLeaveTheBundleAlone) {
  // This archive is signed with the accepted key, so it passes verification and has to be stopped
  // by extraction. Unpacked beside the bundle without its leading "orlune", "../../escape" would
  // land directly in the temporary folder, where the loop looks for it.
  hostile = test::make_tar_gz({{"orlune", Kind::Folder, "", 0755},
                               {"orlune/VERSION", Kind::File, "0.2.0"},
                               {"orlune/../../escape", Kind::File, "x"}});
  std::vector<std::uint8_t> tampered = archive_big;
  // Flips a single bit. The altered copy is the one that gets signed while the server sends the
  // unaltered archive, which gives the same mismatch as a download changed on the way.
  tampered[tampered.size() / 2] ^= 0x40;
  struct Case {
    const char* name;
    std::string path;
    std::string signature;
    const char* error;
  };
  // The rows stop the update at different stages: the download, the signature, or the extraction.
  // `error` is a part of the expected message. Status 599 has no standard reason phrase, so its
  // message ends after the number, unlike those for 404 and 451.
  const Case cases[] = {
      {"404", "/missing.tar.gz", signature, "`Download request failed with status: 404 Not Found`"},
      {"451", "/status/451", signature,
       "`Download request failed with status: 451 Unavailable For Legal Reasons`"},
      {"unregistered status", "/status/599", signature,
       "`Download request failed with status: 599`"},
      {"another key", "/orlune.tar.gz", sign(archive_big, other_keys), "another key"},
      {"tampered", "/orlune.tar.gz", sign(tampered, keys), "does not match"},
      {"hostile archive", "/hostile.tar.gz", sign(hostile, keys), "\"..\""},
      {"closed mid-body", "/cut.tar.gz", signature, ""},
      {"signature not text", "/orlune.tar.gz", test::base64("\xff\xfe"), "could not be decoded"},
  };
  // All cases share one server and one bundle. Checking the bundle after each case ties any damage
  // to the case that caused it.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    announce(c.path, c.signature);
    auto ops = operations();
    auto installed = check_and_install(ops);
    ASSERT_FALSE(installed);
    EXPECT_NE(installed.error().find(c.error), std::string::npos) << installed.error();
    expect_untouched();
    EXPECT_FALSE(fs::exists(dir.path / "escape"));
  }
}

// A rename the file system refuses for lack of permission goes to the privileged runner.
TEST(UpdateInstallPrivileged, PermissionRefusalGoesToTheRunner) {
  for (bool refuses : {true, false}) {
    SCOPED_TRACE(refuses ? "refused" : "granted");
    test::TempDir dir;
    fs::path bundle = dir.path / "apps/orlune";
    fs::create_directories(bundle);
    ASSERT_TRUE(extract_bundle_archive(test::make_tar_gz(bundle_entries("0.1.11")), bundle));
    auto before = snapshot(bundle);
    test::RecordingPrivilegedRunner runner;
    // The recording runner refuses by default; clearing its refusal makes it report success.
    if (!refuses) runner.refusal.reset();
    // The rename is replaced by one that reports a permission error each time, so the outcome does
    // not depend on the user running the test; root would be allowed a real rename.
    InstallContext context{.bundle = bundle,
                           .fallback_staging = dir.path / "fallback",
                           .runner = &runner,
                           .rename = [](const fs::path&, const fs::path&) {
                             return std::make_error_code(std::errc::permission_denied);
                           }};
    auto installed = install_bundle(test::make_tar_gz(bundle_entries("0.2.0")), context);
    // Each recorded call is a pair of source and destination: the staged new bundle and the place
    // it should go. One call means that a refusal is not retried.
    ASSERT_EQ(runner.calls.size(), 1u);
    EXPECT_EQ(runner.calls[0].second, bundle);
    EXPECT_EQ(installed.has_value(), !refuses);
    if (refuses) {
      EXPECT_EQ(installed.error(), "Failed to move the new app into place");
    }
    EXPECT_EQ(snapshot(bundle), before);              // the fake runner moves nothing itself
    EXPECT_FALSE(fs::exists(runner.calls[0].first));  // the staging is removed either way
  }
}

// A bundle in a read-only folder whose fallback staging is on another file system (a tmpfs):
// the rename across file systems would fail with EXDEV before any permission check, so the
// swap must go to the runner whatever the layout. Runs in a child with mounts of its own.
TEST(UpdateInstallPrivileged, ReadOnlyBundleWithStagingOnAnotherFileSystem) {
  test::TempDir dir;
  fs::path apps = dir.path / "apps", bundle = apps / "orlune", fallback = dir.path / "fallback";
  fs::create_directories(bundle);
  fs::create_directories(fallback);
  ASSERT_TRUE(extract_bundle_archive(test::make_tar_gz(bundle_entries("0.1.11")), bundle));
  auto archive = test::make_tar_gz(bundle_entries("0.2.0"));

  // A failed assertion in the forked child would not reach the parent's test result, so the child
  // sends its findings as text through this pipe and the parent does the checking.
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {  // no other thread runs in this test: the child may do real work
    close(pipe_fds[0]);
    // Ends the child as soon as it has written its text. _exit runs no destructors, so the child
    // does not delete the temporary folder that the parent still uses.
    auto report = [&](const std::string& text) {
      (void)!write(pipe_fds[1], text.data(), text.size());
      _exit(0);
    };
    // Mounts of this child alone, undone when it ends.
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr))
      report("skip: no mount namespace");
    // Binding `apps` onto itself makes it a mount point, and the second call can then remount just
    // that point read-only. The tmpfs over `fallback` puts the staging on a different file system
    // from the bundle.
    if (mount("tmpfs", fallback.c_str(), "tmpfs", 0, "size=16m") != 0 ||
        mount(apps.c_str(), apps.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
        mount(nullptr, apps.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0)
      report("skip: cannot mount");
    test::RecordingPrivilegedRunner runner;
    runner.refusal.reset();
    auto installed = install_bundle(
        archive, InstallContext{.bundle = bundle, .fallback_staging = fallback, .runner = &runner});
    std::string text = installed ? "ok" : installed.error();
    // Adds one line per requested move: the destination, marked " staged" when the source lies
    // below the fallback folder.
    for (const auto& [from, to] : runner.calls)
      text += "\n" + to.string() + (from.string().starts_with(fallback.string()) ? " staged" : "");
    std::error_code ec;
    // is_empty gives false on an error too, so a fallback folder that cannot be read is reported
    // as well.
    if (!fs::is_empty(fallback, ec)) text += "\nstaging left";
    report(text);
  }
  // The parent must close its own copy of the write end, or the read loop below would never see
  // the end of the pipe.
  close(pipe_fds[1]);
  std::string text;
  char buffer[256];
  // Reads until the child's end closes, and only then waits for the child. In the opposite order,
  // a child blocked on a full pipe would never exit.
  for (ssize_t n; (n = read(pipe_fds[0], buffer, sizeof buffer)) > 0;) text.append(buffer, n);
  close(pipe_fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // "skip: " is six characters long, so "skip: cannot mount" is shown as "cannot mount (needs
  // root)".
  if (text.starts_with("skip: ")) GTEST_SKIP() << text.substr(6) << " (needs root)";
  // Comparing the whole text also rules out a second move and the "staging left" line.
  EXPECT_EQ(text, "ok\n" + bundle.string() + " staged");
}

// The real pkexec, run as an unprivileged user who may not write the bundle's folder: the
// refusal (no authorisation agent answers, or the user cancels) leaves the old bundle alone.
TEST(UpdateInstallPrivileged, ReadOnlyBundleAsNobody) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to become nobody";
  passwd* nobody = getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  test::TempDir dir;
  // Gives the temporary folder mode 0755, so that the unprivileged child can enter it and read the
  // bundle, but not write there.
  fs::permissions(dir.path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);
  fs::path apps = dir.path / "apps", bundle = apps / "orlune", fallback = dir.path / "fallback";
  fs::create_directories(bundle);
  fs::create_directories(fallback);
  // The fallback is writable for everyone. `apps` stays with root, so the child can stage the new
  // version only in the fallback.
  fs::permissions(fallback, fs::perms::all);
  ASSERT_TRUE(extract_bundle_archive(test::make_tar_gz(bundle_entries("0.1.11")), bundle));
  auto before = snapshot(bundle);
  auto archive = test::make_tar_gz(bundle_entries("0.2.0"));

  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {  // no other thread runs in this test: the child may do real work
    close(pipe_fds[0]);
    // The group is changed first: after setuid gives up root, setgid would no longer be permitted.
    // Exit code 3 fails the parent's status check, so the test cannot pass while still running as
    // root.
    if (setgid(nobody->pw_gid) != 0 || setuid(nobody->pw_uid) != 0) _exit(3);
    auto runner = platform::linux::make_pkexec_runner();
    auto installed = install_bundle(
        archive,
        InstallContext{.bundle = bundle, .fallback_staging = fallback, .runner = &*runner});
    std::string text = installed ? "ok" : installed.error();
    (void)!write(pipe_fds[1], text.data(), text.size());
    _exit(0);
  }
  close(pipe_fds[1]);
  std::string text;
  char buffer[256];
  for (ssize_t n; (n = read(pipe_fds[0], buffer, sizeof buffer)) > 0;) text.append(buffer, n);
  close(pipe_fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // The same message as for the fake runner's refusal: the caller learns that the move failed, not
  // why the authorisation did.
  EXPECT_EQ(text, "Failed to move the new app into place");
  EXPECT_EQ(snapshot(bundle), before);
  EXPECT_TRUE(fs::is_empty(fallback)) << "the extraction folder was not removed";
  // The old bundle must be the only entry in `apps`, so no staging or backup folder was left
  // there.
  EXPECT_EQ(std::distance(fs::directory_iterator(apps), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace orlune::update
