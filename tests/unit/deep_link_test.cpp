#include "app/deep_link.h"

#include <gtest/gtest.h>

#include "support/fake_shell.h"

namespace orlune {
namespace {

struct ParamCase {
  const char* url;
  const char* name;
  std::optional<std::string> expected;
};

TEST(ParamFromDeepLink, FindsAndDecodesTheFirstMatchingPiece) {
  const ParamCase cases[] = {
      {"orlune://auth?token=abc%2B1%20x", "token", "abc+1 x"},
      {"orlune://auth?token=a+b", "token", "a+b"},  // a plus sign stays a plus sign
      {"orlune://auth?xtoken=no&token=yes", "token", "yes"},
      {"orlune://auth?token=first&token=second", "token", "first"},
      {"orlune://auth?token=abc#frag&x", "token", "abc#frag"},  // "#" is not special
      {"orlune://auth?Token=abc", "token", std::nullopt},       // case-sensitive
      {"orlune://auth?token", "token", std::nullopt},           // no "="
      {"orlune://auth?tokens=1", "token", std::nullopt},
      {"orlune://auth?token=", "token", ""},
      {"orlune://auth", "token", std::nullopt},
      {"orlune://auth#?token=x", "token", "x"},         // the first "?" wherever it stands
      {"orlune://a?b?token=1", "token", std::nullopt},  // the query is "b?token=1", one piece
      {"orlune://auth?x=1&&token=2", "token", "2"},
      {"orlune://auth?error=access_denied", "error", "access_denied"},
      {"orlune://auth?error=%41", "error", "A"},
      {"orlune://auth?error=50%4", "error", "50%4"},  // one digit at the end stays
      {"orlune://auth?error=%G1x", "error", "%G1x"},  // not hexadecimal stays
      {"orlune://auth?error=%%41", "error", "%A"},
      {"orlune://auth?error=%e1%BB%87", "error", "\xE1\xBB\x87"},  // U+1EC7
      {"orlune://auth?error=%FF", "error", "\xEF\xBF\xBD"},
      {"orlune://auth?error=%E1%BBx", "error", "\xEF\xBF\xBDx"},            // truncated: one U+FFFD
      {"orlune://auth?error=%C0%80", "error", "\xEF\xBF\xBD\xEF\xBF\xBD"},  // overlong
      {"orlune://auth?error=%ED%A0%80", "error",
       "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate is not UTF-8
      {"orlune://auth?error=%F0%9F%98%80", "error", "\xF0\x9F\x98\x80"},
      {"orlune://auth?error=a%00b", "error", std::string("a\0b", 3)},
  };
  for (const auto& c : cases)
    EXPECT_EQ(param_from_deep_link(c.url, c.name), c.expected) << c.url << " " << c.name;
}

class HandleDeepLink : public ::testing::Test {
 protected:
  test::FakeShell shell;
  AppHandle app = shell.handle();
  const std::vector<std::string> shown{"show:main", "focus:main"};
};

TEST_F(HandleDeepLink, StoresTheTokenAnnouncesItAndShowsTheWindow) {
  handle_deep_link(app, {"orlune://auth?token=abc%2B1%20x"});
  EXPECT_EQ(shell.credentials.at("session_token"), "abc+1 x");
  ASSERT_EQ(shell.events.size(), 1u);
  EXPECT_EQ(shell.events[0], (std::pair<std::string, std::string>{"auth", R"("abc+1 x")"}));
  EXPECT_EQ(shell.window_calls, shown);
}

TEST_F(HandleDeepLink, AnnouncesAnErrorWithoutStoringAnything) {
  handle_deep_link(app, {"orlune://auth?error=access_denied"});
  EXPECT_TRUE(shell.credentials.empty());
  ASSERT_EQ(shell.events.size(), 1u);
  EXPECT_EQ(shell.events[0],
            (std::pair<std::string, std::string>{"auth-error", R"("access_denied")"}));
  EXPECT_EQ(shell.window_calls, shown);
}

TEST_F(HandleDeepLink, AnEmptyTokenWinsOverAnError) {
  handle_deep_link(app, {"orlune://auth?token=&error=auth_failed"});
  EXPECT_EQ(shell.credentials.at("session_token"), "");
  ASSERT_EQ(shell.events.size(), 1u);
  EXPECT_EQ(shell.events[0], (std::pair<std::string, std::string>{"auth", R"("")"}));
}

TEST_F(HandleDeepLink, IgnoresLinksWithoutEitherParameter) {
  handle_deep_link(app, {"orlune://auth", "orlune://auth?tokens=1&errors=2", "orlune://auth?"});
  EXPECT_TRUE(shell.credentials.empty());
  EXPECT_TRUE(shell.events.empty());
  EXPECT_TRUE(shell.window_calls.empty());
}

TEST_F(HandleDeepLink, ATokenThatCannotBeStoredIsDroppedSilently) {
  shell.credential_error = "no Secret Service";
  handle_deep_link(app, {"orlune://auth?token=abc"});
  EXPECT_TRUE(shell.events.empty());
  EXPECT_TRUE(shell.window_calls.empty());
}

TEST_F(HandleDeepLink, HandlesEveryLinkInOrder) {
  handle_deep_link(
      app, {"orlune://auth?error=auth_failed", "orlune://auth?token=t1", "orlune://auth?token=t2"});
  EXPECT_EQ(shell.credentials.at("session_token"), "t2");
  std::vector<std::pair<std::string, std::string>> expected{
      {"auth-error", R"("auth_failed")"}, {"auth", R"("t1")"}, {"auth", R"("t2")"}};
  EXPECT_EQ(shell.events, expected);
}

TEST_F(HandleDeepLink, PayloadsAreEscapedAsJsonStrings) {
  handle_deep_link(app, {"orlune://auth?error=%22%5C%0A%FF"});
  ASSERT_EQ(shell.events.size(), 1u);
  EXPECT_EQ(shell.events[0].second, "\"\\\"\\\\\\n\xEF\xBF\xBD\"");
}

TEST(NormalizedLinks, TakesALaterLaunchsLinksOnlyWhenAllAreUrls) {
  using Links = std::vector<std::string>;
  EXPECT_EQ(normalized_links({"orlune://auth?token=a b", "ORLUNE:x"}),
            (Links{"orlune://auth?token=a%20b", "orlune:x"}));
  EXPECT_EQ(normalized_links({}), Links{});
  EXPECT_EQ(normalized_links({"orlune://a", "not a url"}), std::nullopt);
  EXPECT_EQ(normalized_links({""}), std::nullopt);
}

TEST(SchemeLinks, KeepsOnlyLinksOnTheApplicationScheme) {
  std::vector<std::string> args{
      "--verbose", "orlune://auth?token=a b", "https://example.com/", "Orlune:x", "orlunex://y",
      "not a url"};
  EXPECT_EQ(scheme_links(args),
            (std::vector<std::string>{"orlune://auth?token=a%20b", "orlune:x"}));
}

// A deep-link service whose answers the test sets and whose listener the test calls.
struct ScriptedLinks final : shell::DeepLinkService {
  Status registration;
  Result<std::vector<std::string>> launched;
  std::function<void(const std::vector<std::string>&)> listener;

  void register_all(std::function<void(Status)> done) override { done(registration); }
  void listen(std::function<void(const std::vector<std::string>&)> handler) override {
    listener = std::move(handler);
  }
  Result<std::vector<std::string>> launch_urls() override { return launched; }
};

class WireDeepLinks : public HandleDeepLink {
 protected:
  ScriptedLinks service;
};

TEST_F(WireDeepLinks, HandlesLaunchLinksOnceAndLaterLinksAsTheyArrive) {
  service.launched = std::vector<std::string>{"orlune://auth?token=launch x", "not a url"};
  wire_deep_links(app, service);
  EXPECT_EQ(shell.credentials.at("session_token"), "launch x");
  ASSERT_TRUE(service.listener);

  service.listener({"orlune://auth?error=access_denied", "orlune://auth?token=later"});
  service.listener({"orlune://auth?token=dropped", "5"});  // not all URLs: dropped whole
  service.listener({"garbage"});
  EXPECT_EQ(shell.credentials.at("session_token"), "later");
  std::vector<std::pair<std::string, std::string>> expected{
      {"auth", R"("launch x")"}, {"auth-error", R"("access_denied")"}, {"auth", R"("later")"}};
  EXPECT_EQ(shell.events, expected);
}

TEST_F(WireDeepLinks, ARegistrationFailureIsReportedAndStartUpGoesOn) {
  service.registration = std::unexpected("xdg-mime: not found");
  service.launched = std::unexpected("no command line");
  ::testing::internal::CaptureStderr();
  wire_deep_links(app, service);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "deep-link register_all failed: xdg-mime: not found\n");
  EXPECT_TRUE(service.listener);
  EXPECT_TRUE(shell.events.empty());
}

}  // namespace
}  // namespace orlune
