/*
 * Exercises a JSON key-value store on real files: the layout it saves, what a first open accepts
 * from disk, how later opens share one map in memory, and what a failed or concurrent save leaves
 * behind. Most tests build a test::FakeShell, open a store by file name in its `stores` registry,
 * change it with kv::set or kv::erase, and compare the file in `data_dir` after kv::save. Changes
 * stay in memory until a save, so a file read before it still has the old text. Tests that need
 * another folder or a fresh read of the same one make their own registry.
 */
#include "base/kv_store.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "support/fake_shell.h"
#include "support/files.h"

namespace orlune {
namespace {

using nlohmann::json;
using test::read_file;
using test::write_file;

// A failed open is recorded but does not stop the test, and the caller gets a null pointer. The
// error is streamed only when the expectation fails, which is the only time there is one to read.
std::shared_ptr<kv::Store> open_ok(kv::Registry& registry, std::string_view name) {
  auto store = kv::open(registry, name);
  EXPECT_TRUE(store.has_value()) << store.error();
  return store.value_or(nullptr);
}

// `map` goes in one key at a time through kv::set; `text` is the exact file content, with no
// newline at the end.
struct LayoutCase {
  const char* name;
  json map;
  std::string text;
};

TEST(KvStore, SavesThePrettyLayout) {
  const std::vector<LayoutCase> cases = {
      {"empty", json::object(), "{}"},
      {"one member", {{"hotkey", "F9"}}, "{\n  \"hotkey\": \"F9\"\n}"},
      {"members and nesting",
       {{"a", true}, {"b", json::array({1, json::object({{"c", nullptr}})})}, {"d", 2.5}},
       "{\n  \"a\": true,\n  \"b\": [\n    1,\n    {\n      \"c\": null\n    }\n  ],\n"
       "  \"d\": 2.5\n}"},
      {"empty containers",
       {{"a", json::array()}, {"o", json::object()}},
       "{\n  \"a\": [],\n  \"o\": {}\n}"},
      {"only the escapes JSON requires",
       {{"s", "q\"b\\ /\n\t\x01\x7f"}},
       "{\n  \"s\": \"q\\\"b\\\\ /\\n\\t\\u0001\x7f\"\n}"},
      {"UTF-8 written as such",
       {{"prompt", "Tiếng Việt ✓ 😀"}},
       "{\n  \"prompt\": \"Tiếng Việt ✓ 😀\"\n}"},
  };
  for (const auto& c : cases) {
    // A new shell for each case: in a shared registry the next open of s.json would return the
    // store that still holds the earlier keys.
    test::FakeShell shell;
    auto store = open_ok(*shell.stores, "s.json");
    for (const auto& [key, value] : c.map.items()) kv::set(*store, key, value);
    ASSERT_TRUE(kv::save(*store).has_value()) << c.name;
    EXPECT_EQ(read_file(shell.data_dir / "s.json"), c.text) << c.name;
  }
}

TEST(KvStore, FirstOpenReadsOnlyAJsonObject) {
  struct Case {
    const char* name;
    std::optional<std::string> file;  // none: no file at all
    json map;
  };
  // `map` is what the store must hold after the open. The `damaged` flag below takes an empty
  // `map` with a non-empty file as damage, so a case with the valid file {} would not fit this
  // table.
  const std::vector<Case> cases = {
      {"missing", std::nullopt, json::object()},
      {"object", R"({"a": [1, "x"], "b": {"c": false}})", {{"a", {1, "x"}}, {"b", {{"c", false}}}}},
      {"invalid JSON", "{\"a\": 1,", json::object()},
      {"array", "[1, 2]", json::object()},
      {"string", "\"text\"", json::object()},
      {"empty file", "", json::object()},
      {"invalid UTF-8", "{\"a\": \"\xff\"}", json::object()},
  };
  for (const auto& c : cases) {
    test::FakeShell shell;
    if (c.file) write_file(shell.data_dir / "s.json", *c.file);
    auto store = open_ok(*shell.stores, "s.json");
    ASSERT_TRUE(store) << c.name;
    json seen = json::object();
    for (const auto& [key, value] : c.map.items()) {
      auto got = kv::get(*store, key);
      // Has to stop the test, because the next line dereferences `got`.
      ASSERT_TRUE(got) << c.name << " " << key;
      seen[key] = *got;
    }
    EXPECT_EQ(seen, c.map) << c.name;
    EXPECT_FALSE(kv::get(*store, "zz")) << c.name;

    // A damaged file is copied aside before a save can replace it; nothing else is.
    const bool damaged = c.file && !c.file->empty() && c.map.empty();
    // The save puts new content in s.json, so from here on only the copy can still hold the
    // damaged bytes.
    kv::set(*store, "new", 1);
    ASSERT_TRUE(kv::save(*store).has_value()) << c.name;
    const auto aside = shell.data_dir / "s.json.corrupt";
    EXPECT_EQ(std::filesystem::exists(aside), damaged) << c.name;
    if (damaged) {
      EXPECT_EQ(read_file(aside), *c.file) << c.name;
    }
  }
}

TEST(KvStore, UnreadableFileOpensEmpty) {
  test::FakeShell shell;
  std::filesystem::create_directories(shell.data_dir / "s.json");  // a folder: read fails
  auto store = open_ok(*shell.stores, "s.json");
  ASSERT_TRUE(store);
  EXPECT_FALSE(kv::get(*store, "a"));
}

// Within one registry only the first open reads the file. The outside edit is neither merged nor
// noticed: "a" stays 1 instead of 100, and the save at the end overwrites "other".
TEST(KvStore, LaterOpensShareTheMapAndIgnoreTheFile) {
  test::FakeShell shell;
  write_file(shell.data_dir / "s.json", R"({"a": 1})");
  auto first = open_ok(*shell.stores, "s.json");
  kv::set(*first, "b", 2);
  write_file(shell.data_dir / "s.json", R"({"a": 100, "other": true})");  // another program

  auto second = open_ok(*shell.stores, "s.json");
  // Compares pointers: both opens must give the same store, not two equal ones.
  EXPECT_EQ(second, first);
  EXPECT_EQ(kv::get(*second, "a"), json(1));
  EXPECT_EQ(kv::get(*second, "b"), json(2));
  EXPECT_FALSE(kv::get(*second, "other"));

  ASSERT_TRUE(kv::save(*second).has_value());
  EXPECT_EQ(json::parse(read_file(shell.data_dir / "s.json")), json({{"a", 1}, {"b", 2}}));
}

TEST(KvStore, GetCopiesAndChangesStayInMemoryUntilSaved) {
  test::FakeShell shell;
  const auto path = shell.data_dir / "s.json";
  write_file(path, R"({"keep": {"x": 1}, "gone": 1})");
  auto store = open_ok(*shell.stores, "s.json");

  auto copy = kv::get(*store, "keep");
  (*copy)["x"] = 99;
  EXPECT_EQ(kv::get(*store, "keep"), json({{"x", 1}}));

  kv::set(*store, "new", "v");
  kv::set(*store, "keep", "replaced");
  // The result tells whether the key was there, so a second erase gives false without being an
  // error.
  EXPECT_TRUE(kv::erase(*store, "gone"));
  EXPECT_FALSE(kv::erase(*store, "gone"));
  // Still the original single line; the save below also changes the layout of what it rewrites.
  EXPECT_EQ(read_file(path), R"({"keep": {"x": 1}, "gone": 1})");

  ASSERT_TRUE(kv::save(*store).has_value());
  EXPECT_EQ(read_file(path), "{\n  \"keep\": \"replaced\",\n  \"new\": \"v\"\n}");
}

TEST(KvStore, SaveCreatesTheFolderAndReplacesAStrayTemporaryFile) {
  test::FakeShell shell;
  const auto dir = shell.data_dir / "a" / "b" / "app";
  auto registry = kv::make_registry(dir);
  auto store = open_ok(*registry, "s.json");
  kv::set(*store, "a", 1);
  ASSERT_TRUE(kv::save(*store).has_value());
  EXPECT_EQ(read_file(dir / "s.json"), "{\n  \"a\": 1\n}");

  // What a save killed half-way leaves behind, here as a link to a file it must not touch.
  write_file(shell.data_dir / "victim", "untouched");
  // The link must have the temporary file's own name, a dot, the store's name and ".tmp". The save
  // has to replace the link itself, since writing through it would change "victim".
  std::filesystem::create_symlink(shell.data_dir / "victim", dir / ".s.json.tmp");
  kv::set(*store, "a", 2);
  ASSERT_TRUE(kv::save(*store).has_value());
  EXPECT_EQ(read_file(dir / "s.json"), "{\n  \"a\": 2\n}");
  EXPECT_EQ(read_file(shell.data_dir / "victim"), "untouched");
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    names.push_back(entry.path().filename().string());
  // A successful save leaves no temporary file behind.
  EXPECT_EQ(names, std::vector<std::string>{"s.json"});
}

TEST(KvStore, FailedSaveReportsTheErrorAndKeepsTheChange) {
  test::FakeShell shell;
  // A regular file where a parent folder should be: fails even for root.
  const auto blocker = shell.data_dir / "blocker";
  write_file(blocker, "");
  auto registry = kv::make_registry(blocker / "app");
  // The open succeeds although the folder cannot exist; the problem shows only at the save.
  auto store = open_ok(*registry, "s.json");
  kv::set(*store, "a", 1);

  auto saved = kv::save(*store);
  ASSERT_FALSE(saved.has_value());
  EXPECT_NE(saved.error().find("Not a directory"), std::string::npos) << saved.error();
  EXPECT_EQ(kv::get(*store, "a"), json(1));

  // With the blocker gone, the same store saves without a new open or set, so the failed save lost
  // nothing.
  std::filesystem::remove(blocker);
  ASSERT_TRUE(kv::save(*store).has_value());
  EXPECT_EQ(read_file(blocker / "app" / "s.json"), "{\n  \"a\": 1\n}");
}

// The inner folder "x" matters: a plain remove deletes an empty folder, and the save could then go
// through.
TEST(KvStore, WriteFailureOnTheTemporaryFileIsReported) {
  test::FakeShell shell;
  // A folder in the temporary file's place can be neither removed nor opened for writing.
  std::filesystem::create_directories(shell.data_dir / ".s.json.tmp" / "x");
  write_file(shell.data_dir / "s.json", R"({"a": 1})");
  auto store = open_ok(*shell.stores, "s.json");
  kv::set(*store, "a", 2);
  auto saved = kv::save(*store);
  ASSERT_FALSE(saved.has_value());
  // The message has to name the store's file: "s.json: " does not occur in ".s.json.tmp: ".
  EXPECT_NE(saved.error().find("s.json: "), std::string::npos) << saved.error();
  EXPECT_EQ(read_file(shell.data_dir / "s.json"), R"({"a": 1})");
}

TEST(KvStore, SaveAllWritesEveryOpenedStore) {
  test::FakeShell shell;
  write_file(shell.data_dir / "corrupt.json", "{oops");
  auto corrupt = open_ok(*shell.stores, "corrupt.json");
  kv::set(*corrupt, "a", 1);
  // Opened but never changed, and still written as "{}". The returned pointer is dropped at once,
  // so the registry itself has to keep the store alive until save_all.
  open_ok(*shell.stores, "read-only-once.json");

  ASSERT_TRUE(kv::save_all(*shell.stores).has_value());
  EXPECT_EQ(read_file(shell.data_dir / "corrupt.json"), "{\n  \"a\": 1\n}");
  EXPECT_EQ(read_file(shell.data_dir / "read-only-once.json"), "{}");
  EXPECT_FALSE(std::filesystem::exists(shell.data_dir / "never-opened.json"));
}

// A name must be a single plain file name, so empty, dot and slash forms are refused. A registry
// without a folder refuses even a good name.
TEST(KvStore, OpenRefusesWhatIsNotAFileInTheFolder) {
  test::FakeShell shell;
  for (std::string_view name : {"", ".", "..", "../s.json", "a/b.json"})
    EXPECT_FALSE(kv::open(*shell.stores, name).has_value()) << name;
  auto nowhere = kv::make_registry({});
  EXPECT_FALSE(kv::open(*nowhere, "s.json").has_value());
}

TEST(KvStore, ConcurrentChangesAndSavesLoseNothing) {
  test::FakeShell shell;
  constexpr int kThreads = 4;
  constexpr int kRounds = 20;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // `t` is copied because the loop goes on changing it. The shell is captured by reference,
    // which holds because the threads are joined before it goes away.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        auto store = kv::open(*shell.stores, "s.json");
        // Leaves quietly; the missing keys then fail the checks after the join.
        if (!store) return;
        kv::set(**store, std::to_string(t) + "-" + std::to_string(i), i);
        (void)kv::get(**store, "0-0");
        if (!kv::save(**store)) return;
      }
    });
  }
  for (auto& thread : threads) thread.join();

  // A new registry has no map in memory, so this open reads the file. It must hold all 80 keys,
  // "0-0" to "3-19", whichever thread saved last.
  auto reread = kv::make_registry(shell.data_dir);
  auto store = open_ok(*reread, "s.json");
  for (int t = 0; t < kThreads; ++t)
    for (int i = 0; i < kRounds; ++i)
      EXPECT_EQ(kv::get(*store, std::to_string(t) + "-" + std::to_string(i)), json(i));
}

}  // namespace
}  // namespace orlune
