// services: none
// Crash safety of the store files (settings.json among them): a child process saving over and
// over is killed with SIGKILL at random moments; a save loses power at each of its steps; the
// file system fills up. After each the file holds one complete saved state, never a torn one,
// and a full disk is a save error the caller sees.
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <random>
#include <string>
#include <thread>
#include <utility>

#include "base/kv_store.h"
#include "settings/settings.h"
#include "support/fake_shell.h"
#include "support/files.h"

// Power loss, simulated at the C library: a child that saves once has its fsync and rename
// calls counted, and the one the test picks never happens: the child reports how far the save
// got and dies there. The test then takes away what the disk would not have kept (data never
// flushed, a rename whose folder was never flushed) and looks at what is left.
namespace power_cut {

int cut_at = -1;           // the call, counted from 0, at which the power goes; -1: never
int calls = 0;             // fsync and rename calls of the save so far
bool data_synced = false;  // a regular file was flushed before the rename
bool renamed = false;
int report_fd = -1;

// Before call `calls`: the test learns what the disk holds, then the process is gone.
void maybe_cut() {
  if (cut_at < 0 || calls++ != cut_at) return;
  const char report[] = {renamed ? 'r' : '-', data_synced ? 's' : '-'};
  (void)::write(report_fd, report, sizeof report);
  ::raise(SIGKILL);
}

}  // namespace power_cut

extern "C" int fsync(int fd) {
  power_cut::maybe_cut();
  struct stat st {};
  if (!power_cut::renamed && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
    power_cut::data_synced = true;
  return static_cast<int>(::syscall(SYS_fsync, fd));
}

extern "C" int rename(const char* from, const char* to) noexcept {
  power_cut::maybe_cut();
  const int result = ::renameat(AT_FDCWD, from, AT_FDCWD, to);
  if (result == 0) power_cut::renamed = true;
  return result;
}

namespace orlune {
namespace {

using nlohmann::json;

// The n-th saved state, its size rising and falling with n so the file is both grown and
// shrunk in place of the old one.
json state(int n) {
  json items = json::array();
  for (int i = 0; i < n % 300; ++i)
    items.push_back(std::string(static_cast<std::size_t>(i % 37), 'x') + "é\"\n" +
                    std::to_string(n));
  return {
      {"n", n}, {"items", items}, {"tail", std::string(static_cast<std::size_t>(n % 997), 'z')}};
}

// Continues from whatever state the file holds, so the states seen by the parent only grow.
// Writes a byte to `saving` once its first save is done: the kill waits for that, so every
// kill lands among saves however slowly the child starts (sanitizer builds, a loaded machine).
[[noreturn]] void save_forever(const std::filesystem::path& dir, int saving) {
  auto registry = kv::make_registry(dir);
  auto store = kv::open(*registry, "settings.json");
  if (!store) _exit(2);
  int n = 1;
  if (auto last = kv::get(**store, "n"); last && last->is_number_integer())
    n = last->get<int>() + 1;
  for (;; ++n) {
    const json next = state(n);
    for (const auto& [key, value] : next.items()) kv::set(**store, key, value);
    if (!kv::save(**store)) _exit(3);
    if (saving >= 0) {
      (void)::write(saving, "s", 1);
      ::close(std::exchange(saving, -1));
    }
  }
}

// A CI run kills a few hundred times; a developer run asks for more with ORLUNE_KV_CRASH_KILLS.
// About a third of the kills land inside a save: 3000 kills gave 1140 (150 s).
int kill_count() {
  const char* value = std::getenv("ORLUNE_KV_CRASH_KILLS");
  const int asked = value ? std::atoi(value) : 0;
  return asked > 0 ? asked : 200;
}

TEST(KvCrash, KilledSavesLeaveTheOldFileOrTheNewOne) {
  const int kKills = kill_count();
  test::FakeShell shell;
  const auto path = shell.data_dir / "settings.json";
  std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<int> delay_us(0, 30000);

  int last_n = 0;
  int mid_save = 0;  // kills that left a temporary file: the child was inside a save
  for (int kill = 0; kill < kKills; ++kill) {
    int saving[2];
    ASSERT_EQ(::pipe(saving), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      ::close(saving[0]);
      save_forever(shell.data_dir, saving[1]);
    }
    ::close(saving[1]);
    char byte = 0;
    const bool saved_once = ::read(saving[0], &byte, 1) == 1;
    ::close(saving[0]);
    ASSERT_TRUE(saved_once) << "the child ended before its first save";
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
        << "the child stopped on its own, status " << status;

    if (std::filesystem::exists(shell.data_dir / ".settings.json.tmp")) ++mid_save;
    auto text = test::read_file_if_present(path);
    if (!text) {
      ASSERT_EQ(last_n, 0) << "the file vanished after kill " << kill;
      continue;
    }
    auto parsed = json::parse(*text, nullptr, false);
    ASSERT_TRUE(parsed.is_object()) << "kill " << kill << " left: " << text->substr(0, 200);
    ASSERT_TRUE(parsed.contains("n") && parsed["n"].is_number_integer()) << *text;
    const int n = parsed["n"].get<int>();
    ASSERT_EQ(parsed, state(n)) << "kill " << kill << " left a mixed state";
    ASSERT_EQ(*text, kv::file_text(state(n)));
    ASSERT_GE(n, last_n) << "an older state came back after kill " << kill;
    last_n = n;
  }
  EXPECT_GT(last_n, 0) << "no save ever completed";
  std::cout << "survived " << kKills << " kills; " << mid_save << " landed inside a save; "
            << last_n << " states saved\n";
}

// The steps of a save the power can go before, and the loss the disk may show afterwards.
TEST(KvPowerLoss, APowerCutAtAnyStepOfASaveLeavesOneWholeState) {
  constexpr int kRoundsPerCut = 40;
  // A save writes its temporary file, flushes it, renames it over the file and flushes the
  // folder: the power can go before each of the last three, or not at all.
  constexpr int kNoCut = 3;
  test::FakeShell shell;
  const auto path = shell.data_dir / "settings.json";
  const auto temp = shell.data_dir / ".settings.json.tmp";
  std::mt19937 random(std::random_device{}());
  {
    auto store = kv::open(*kv::make_registry(shell.data_dir), "settings.json");
    ASSERT_TRUE(store);
    kv::set(**store, "n", 0);
    ASSERT_TRUE(kv::save(**store));
  }
  int n = 0;
  int renames_lost = 0, temps_torn = 0, new_states = 0;
  for (int round = 0; round < kRoundsPerCut * (kNoCut + 1); ++round) {
    const int cut = round % (kNoCut + 1);
    const std::string old_text = test::read_file(path);
    const json next = state(n + 1);
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(pipe_fds[0]);
      power_cut::report_fd = pipe_fds[1];
      power_cut::cut_at = cut == kNoCut ? -1 : cut;
      power_cut::calls = 0;  // this process's own saves so far do not count
      power_cut::data_synced = power_cut::renamed = false;
      auto store = kv::open(*kv::make_registry(shell.data_dir), "settings.json");
      if (!store) _exit(2);
      for (const auto& [key, value] : next.items()) kv::set(**store, key, value);
      _exit(kv::save(**store) ? 0 : 3);
    }
    ::close(pipe_fds[1]);
    char report[2] = {};
    const bool cut_happened = ::read(pipe_fds[0], report, sizeof report) == sizeof report;
    ::close(pipe_fds[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    if (cut == kNoCut) {
      ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    } else {
      ASSERT_TRUE(cut_happened && WIFSIGNALED(status)) << "the save never reached cut " << cut;
    }

    // What the disk keeps of the cut save.
    const bool renamed = report[0] == 'r', data_synced = report[1] == 's';
    if (cut_happened && !data_synced && std::filesystem::exists(temp)) {
      std::filesystem::resize_file(temp, random() % (std::filesystem::file_size(temp) + 1));
      ++temps_torn;
    }
    if (cut_happened && renamed) {
      if (random() % 2 == 0) {  // the folder was never flushed: the rename may not have happened
        test::write_file(path, old_text);
        ++renames_lost;
      } else if (!data_synced) {  // renamed data that was never flushed: any prefix of it
        std::filesystem::resize_file(path, random() % (std::filesystem::file_size(path) + 1));
      }
    }

    const std::string text = test::read_file(path);
    const bool is_new = text == kv::file_text(next);
    ASSERT_TRUE(text == old_text || is_new) << "cut " << cut << " (report " << report[0]
                                            << report[1] << ") left: " << text.substr(0, 200);
    if (cut == kNoCut) {
      ASSERT_TRUE(is_new);
    }
    if (is_new) ++new_states;
    n = is_new ? n + 1 : n;

    // The next start reads that state, whatever stray file the cut left, and saves over it.
    auto registry = kv::make_registry(shell.data_dir);
    auto store = kv::open(*registry, "settings.json");
    ASSERT_TRUE(store);
    ASSERT_EQ(kv::get(**store, "n"), json(n));
    ASSERT_TRUE(kv::save(**store));
    ASSERT_FALSE(std::filesystem::exists(temp));
  }
  std::cout << kRoundsPerCut * (kNoCut + 1) << " saves with power cuts: " << temps_torn
            << " torn temporary files, " << renames_lost << " renames lost, " << new_states
            << " saves kept\n";
}

// A small tmpfs of its own, mounted in a private mount namespace held by a child process: the
// test reaches it through /proc/<child>/root, and it goes away with the child. Needs root (CI
// and the developer machine run the tests as root).
class PrivateTmpfs {
 public:
  explicit PrivateTmpfs(const std::string& options) {
    const auto mount_point = std::filesystem::temp_directory_path() / "orlune-full-disk";
    std::filesystem::create_directories(mount_point);
    int ready[2];
    if (::pipe(ready) != 0) return;
    holder_ = ::fork();
    if (holder_ == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      ::close(ready[0]);
      const bool mounted = ::unshare(CLONE_NEWNS) == 0 &&
                           ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                           ::mount("tmpfs", mount_point.c_str(), "tmpfs", 0, options.c_str()) == 0;
      const char answer = mounted ? 'y' : 'n';
      (void)::write(ready[1], &answer, 1);
      if (!mounted) _exit(1);
      for (;;) ::pause();
    }
    ::close(ready[1]);
    char answer = 'n';
    if (holder_ > 0 && ::read(ready[0], &answer, 1) == 1 && answer == 'y')
      dir_ = std::filesystem::path("/proc") / std::to_string(holder_) / "root" /
             mount_point.relative_path();
    ::close(ready[0]);
  }
  ~PrivateTmpfs() {
    if (holder_ <= 0) return;
    ::kill(holder_, SIGKILL);
    ::waitpid(holder_, nullptr, 0);
  }
  PrivateTmpfs(const PrivateTmpfs&) = delete;
  PrivateTmpfs& operator=(const PrivateTmpfs&) = delete;

  // Empty when the mount was refused.
  const std::filesystem::path& dir() const { return dir_; }

 private:
  pid_t holder_ = -1;
  std::filesystem::path dir_;
};

// Takes what is left of the file system: its blocks with one big file, or its inodes with
// empty ones.
void fill_blocks(const std::filesystem::path& dir) {
  const int fd = ::open((dir / "filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  const std::string chunk(4096, 'f');
  while (::write(fd, chunk.data(), chunk.size()) > 0) {
  }
  const std::string byte = "f";
  while (::write(fd, byte.data(), 1) > 0) {
  }
  ::close(fd);
}

void fill_inodes(const std::filesystem::path& dir) {
  std::filesystem::create_directories(dir / "fillers");
  for (int i = 0;; ++i) {
    const int fd =
        ::open((dir / "fillers" / std::to_string(i)).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) break;
    ::close(fd);
  }
}

struct FullDisk {
  const char* name;
  const char* mount_options;
  void (*fill)(const std::filesystem::path&);
  void (*make_room)(const std::filesystem::path&);
};

const FullDisk kFullDisks[] = {
    {"no blocks left", "size=256k,nr_inodes=64", fill_blocks,
     [](const std::filesystem::path& dir) { std::filesystem::remove(dir / "filler"); }},
    {"no inodes left", "size=1m,nr_inodes=32", fill_inodes,
     [](const std::filesystem::path& dir) { std::filesystem::remove_all(dir / "fillers"); }},
};

// Saving on a full file system: both ways a save of the store can be made, for every way a
// file system is full. The save fails with the path and the reason, the file keeps the last
// saved state, no temporary file is left taking space, and the change stays in memory for the
// next save once there is room.
TEST(KvFullDisk, ASaveThatDoesNotFitFailsAndKeepsTheSavedState) {
  for (const FullDisk& disk : kFullDisks) {
    for (const bool through_settings : {false, true}) {
      SCOPED_TRACE(std::string(disk.name) + (through_settings ? ", settings" : ", store"));
      PrivateTmpfs tmpfs(disk.mount_options);
      if (tmpfs.dir().empty()) GTEST_SKIP() << "mounting a tmpfs needs root";
      const auto data_dir = tmpfs.dir() / "data";
      const auto path = data_dir / "settings.json";
      test::FakeShell shell;
      shell.stores = kv::make_registry(data_dir);
      const auto services = shell.services();

      auto saved = settings::Settings::defaults();
      auto changed = saved;
      changed.initialPrompt = std::string(64 * 1024, 'p');  // more than a full disk takes
      changed.language = "de";
      auto save = [&](const settings::Settings& values) -> Status {
        if (through_settings) return settings::save_settings(services, values);
        auto store = kv::open(*shell.stores, "settings.json");
        if (!store) return std::unexpected(store.error());
        kv::set(**store, "language", values.language);
        kv::set(**store, "initialPrompt", values.initialPrompt);
        return kv::save(**store);
      };

      ASSERT_TRUE(save(saved));
      const std::string saved_text = test::read_file(path);
      ASSERT_FALSE(saved_text.empty());
      disk.fill(tmpfs.dir());

      auto failed = save(changed);
      ASSERT_FALSE(failed);
      EXPECT_EQ(failed.error(), path.string() + ": No space left on device");
      EXPECT_EQ(test::read_file(path), saved_text);
      EXPECT_FALSE(std::filesystem::exists(data_dir / ".settings.json.tmp"));
      if (through_settings) {
        EXPECT_EQ(settings::load_settings(services), changed);
      }

      disk.make_room(tmpfs.dir());
      auto store = kv::open(*shell.stores, "settings.json");
      ASSERT_TRUE(store);
      ASSERT_TRUE(kv::save(**store));
      auto reread = kv::open(*kv::make_registry(data_dir), "settings.json");
      ASSERT_TRUE(reread);
      EXPECT_EQ(kv::get(**reread, "initialPrompt"), json(changed.initialPrompt));
    }
  }
}

}  // namespace
}  // namespace orlune
