/*
 * Tests the update check from its parts up to the whole. Versions are parsed and ordered, endpoint
 * templates are filled in with the running build's values, and a release manifest is read and
 * searched for a download that suits the platform. check_for_update joins these: it asks the
 * endpoints in turn through an HTTP function passed in, stops at the first usable answer and
 * compares versions. The tests pass a table of canned replies for that function, so no network is
 * used and the number of requests can be checked.
 */
#include <gtest/gtest.h>

#include <map>

#include "support/printers.h"
#include "update/check.h"
#include "update/endpoint.h"
#include "update/release_manifest.h"
#include "update/version.h"

namespace orlune::update {
namespace {

using nlohmann::json;

// Versions follow semantic versioning order, except that build metadata also counts here, as the
// last tie-break, where the standard ignores it. Numeric parts compare as numbers, so beta.2 comes
// before beta.11 although the text "11" sorts before "2".
TEST(UpdateVersion, Order) {
  struct Case {
    const char* lower;
    const char* higher;
  };
  const Case cases[] = {
      {"0.1.11", "0.1.12"},
      {"0.1.11", "0.2.0"},
      {"0.9.99", "1.0.0"},
      {"0.1.11", "0.1.12-beta.1"},  // a pre-release of a later patch is still later
      {"1.0.0-alpha", "1.0.0"},
      {"1.0.0-alpha", "1.0.0-alpha.1"},
      {"1.0.0-alpha.1", "1.0.0-alpha.beta"},  // numbers before words
      {"1.0.0-beta.2", "1.0.0-beta.11"},      // numeric, not text, order
      {"1.0.0-rc.1", "1.0.0"},
      {"1.0.0", "1.0.0+build.1"},  // build metadata compared last
      {"1.0.0+build.2", "1.0.0+build.10"},
      {"2.0.0", "10.0.0"},
  };
  for (const Case& c : cases) {
    auto a = parse_version(c.lower);
    auto b = parse_version(c.higher);
    ASSERT_TRUE(a && b) << c.lower << " " << c.higher;
    EXPECT_EQ(compare_versions(*a, *b), std::strong_ordering::less) << c.lower << " < " << c.higher;
    // The swapped comparison catches an ordering that is not symmetric, such as one that answers
    // less both ways.
    EXPECT_EQ(compare_versions(*b, *a), std::strong_ordering::greater);
  }
  EXPECT_EQ(compare_versions(*parse_version("1.2.3-rc.1+x"), *parse_version("1.2.3-rc.1+x")),
            std::strong_ordering::equal);
}

// All three numbers are required, and leading zeros are refused in them and in numeric pre-release
// parts. A leading v is refused here too: the manifest reader accepts one, so it has to take it
// off before parsing.
TEST(UpdateVersion, RejectsMalformed) {
  for (const char* text : {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.2.x", "1.2.3-", "1.2.3-a..b",
                           "1.2.3-01", "1.2.3+", "v1.2.3", "1.2.3-ü", " 1.2.3"})
    EXPECT_FALSE(parse_version(text)) << text;
  auto v = parse_version("1.2.3-beta.1+exp.sha.5114f85");
  ASSERT_TRUE(v);
  // Both suffixes must survive the trip back to text.
  EXPECT_EQ(to_string(*v), "1.2.3-beta.1+exp.sha.5114f85");
}

// A placeholder may have its braces plain or percent-encoded as %7B%7B and %7D%7D, and both kinds
// can stand in one endpoint. A repeated name is replaced each time, and an unknown one stays as it
// is.
TEST(UpdateEndpoint, ReplacesPlaceholdersInBothForms) {
  EndpointValues values{"0.1.11", "linux", "x86_64", "app"};
  struct Case {
    const char* endpoint;
    const char* url;
  };
  const Case cases[] = {
      {"https://d.example/latest/updater-{{target}}.json",
       "https://d.example/latest/updater-linux.json"},
      {"https://d.example/%7B%7Btarget%7D%7D/%7B%7Barch%7D%7D/"
       "{{current_version}}?b={{bundle_type}}",
       "https://d.example/linux/x86_64/0.1.11?b=app"},
      {"https://d.example/{{target}}-{{target}}", "https://d.example/linux-linux"},
      {"https://d.example/{{unknown}}", "https://d.example/{{unknown}}"},
  };
  for (const Case& c : cases) EXPECT_EQ(endpoint_url(c.endpoint, values), c.url) << c.endpoint;

  // Inserted values are percent-encoded, so the plus becomes %2B and the control bytes 01 and 7F
  // become %01 and %7F. Left raw, a plus in a query is commonly read as a space.
  values.current_version = "1.0.0+build\x01\x7f";
  EXPECT_EQ(endpoint_url("https://d.example/?v={{current_version}}", values),
            "https://d.example/?v=1.0.0%2Bbuild%01%7F");
}

// Ordered from the most specific key to the most general. select_download takes the first one the
// manifest has, so turning the list round would change which package is chosen.
const std::vector<std::string> kKeys = platform_keys("linux", "x86_64", "app");

TEST(UpdateReleaseManifest, FormsAndPlatformKeys) {
  EXPECT_EQ(kKeys, (std::vector<std::string>{"linux-x86_64-app", "linux-x86_64"}));
  struct Case {
    json manifest;
    const char* version;  // nullptr: the manifest is refused
    const char* url;      // nullptr: no download for this platform
  };
  json both = {{"linux-x86_64-app", {{"url", "https://a"}, {"signature", "s1"}}},
               {"linux-x86_64", {{"url", "https://b"}, {"signature", "s2"}}}};
  const Case cases[] = {
      {{{"version", "0.2.0"}, {"url", "https://flat"}, {"signature", "s"}},
       "0.2.0",
       "https://flat"},
      {{{"name", "vv0.2.0"}, {"url", "https://flat"}, {"signature", "s"}}, "0.2.0", "https://flat"},
      {{{"version", "0.2.0"}, {"platforms", both}}, "0.2.0", "https://a"},
      {{{"version", "0.2.0"},
        {"platforms", {{"linux-x86_64", {{"url", "https://b"}, {"signature", "s"}}}}}},
       "0.2.0",
       "https://b"},
      {{{"version", "0.2.0"},
        {"url", "https://ignored"},
        {"signature", "s"},
        {"platforms", {{"darwin-x86_64", {{"url", "https://mac"}, {"signature", "s"}}}}}},
       "0.2.0",
       nullptr},
      {{{"version", "0.2.0"}, {"url", "https://flat"}}, nullptr, nullptr},  // no signature
      {{{"url", "https://flat"}, {"signature", "s"}}, nullptr, nullptr},    // no version
      {{{"version", "latest"}, {"url", "https://flat"}, {"signature", "s"}}, nullptr, nullptr},
      {{{"version", "0.2.0"}, {"platforms", {{"linux-x86_64", {{"url", "https://b"}}}}}},
       nullptr,
       nullptr},
      {{{"version", 2}, {"url", "https://flat"}, {"signature", "s"}}, nullptr, nullptr},
      {json::array(), nullptr, nullptr},
  };
  for (const Case& c : cases) {
    auto release = read_release_manifest(c.manifest);
    ASSERT_EQ(release.has_value(), c.version != nullptr) << c.manifest.dump();
    // A refused manifest has no version or download to look at.
    if (!release) continue;
    EXPECT_EQ(to_string(release->version), c.version);
    auto download = select_download(*release, kKeys);
    ASSERT_EQ(download.has_value(), c.url != nullptr) << c.manifest.dump();
    if (download) {
      EXPECT_EQ(download->url, c.url);
    }
  }
}

// The update endpoints as a table of canned answers, recording what was asked.
struct FakeEndpoints {
  std::map<std::string, Result<EndpointReply>> answers;
  std::vector<std::string> asked;
  std::vector<std::string> headers;
  // The function returned holds a pointer to this object, so the object must outlive it and must
  // not be moved. Addresses are added to a list, while the headers are overwritten and show the
  // latest request. An address missing from the table answers 404, which the check skips.
  HttpGet get() {
    return [this](const std::string& url, const std::vector<std::string>& h) {
      asked.push_back(url);
      headers = h;
      auto it = answers.find(url);
      return it == answers.end() ? Result<EndpointReply>(EndpointReply{404, "nope"}) : it->second;
    };
  }
};

// The members are dumped in sorted order, so the same arguments give the same text every time; the
// endpoint test counts on this when it builds the expected raw_json by a second call.
std::string release(const char* version, const char* key = "linux-x86_64") {
  return json{{"version", version},
              {"notes", "Sửa lỗi"},
              {"pub_date", "2026-12-01T10:00:00Z"},
              {"platforms", {{key, {{"url", "https://d/a.tar.gz"}, {"signature", "c2ln"}}}}}}
      .dump();
}

TEST(UpdateCheck, EndpointLoop) {
  const std::string_view endpoints[] = {"https://one/{{target}}.json", "https://two/{{arch}}.json"};
  const std::string one = "https://one/linux.json", two = "https://two/x86_64.json";
  struct Case {
    const char* name;
    std::map<std::string, Result<EndpointReply>> answers;
    const char* error;    // nullptr: no error
    const char* version;  // nullptr: no update
    std::size_t asked;
  };
  // The `asked` count tells stopping from going on. A 204 or a 2xx body that is not JSON ends the
  // check after one request, while a failed send, another status or a readable but bad manifest
  // moves on to the second endpoint. A send or manifest error is remembered and returned if
  // nothing usable follows; a bare 404 or 500 leaves no error, so the general message appears. In
  // the last case a release older than 0.1.11 still fails, because the missing download is an
  // error whatever the version.
  const Case cases[] = {
      {"first answers", {{one, EndpointReply{200, release("0.2.0")}}}, nullptr, "0.2.0", 1},
      {"204 ends at once",
       {{one, EndpointReply{204, ""}}, {two, EndpointReply{200, release("0.2.0")}}},
       nullptr,
       nullptr,
       1},
      {"other statuses skipped silently",
       {{one, EndpointReply{500, "oops"}}, {two, EndpointReply{200, release("0.2.0")}}},
       nullptr,
       "0.2.0",
       2},
      {"send error remembered, then a good manifest forgets it",
       {{one, std::unexpected("Couldn't connect to server")},
        {two, EndpointReply{200, release("0.2.0")}}},
       nullptr,
       "0.2.0",
       2},
      {"send error remembered",
       {{one, std::unexpected("Couldn't connect to server")}, {two, EndpointReply{503, ""}}},
       "Couldn't connect to server",
       nullptr,
       2},
      {"non-JSON 2xx ends the check",
       {{one, EndpointReply{200, "<html>"}}, {two, EndpointReply{200, release("0.2.0")}}},
       "parse_error",
       nullptr,
       1},
      {"bad manifest remembered, next tried",
       {{one, EndpointReply{200, "{}"}}, {two, EndpointReply{200, release("0.2.0")}}},
       nullptr,
       "0.2.0",
       2},
      {"bad manifest is the error when nothing better follows",
       {{one, EndpointReply{200, "{}"}}},
       "missing field `version`",
       nullptr,
       2},
      {"nothing valid", {}, "Could not fetch a valid release JSON from the remote", nullptr, 2},
      {"same version with a v",
       {{one, EndpointReply{200, release("v0.1.11")}}},
       nullptr,
       nullptr,
       1},
      {"older", {{one, EndpointReply{200, release("0.1.5")}}}, nullptr, nullptr, 1},
      {"pre-release of the next patch",
       {{one, EndpointReply{200, release("0.1.12-beta.1")}}},
       nullptr,
       "0.1.12-beta.1",
       1},
      {"older and not for this platform fails",
       {{one, EndpointReply{200, release("0.1.5", "darwin-x86_64")}}},
       "linux-x86_64-app",
       nullptr,
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Built afresh for each case so that the request count starts at zero.
    FakeEndpoints fake{c.answers, {}, {}};
    CheckConfig config{
        .endpoints = endpoints, .current_version = "0.1.11", .user_agent = "orlune-updater/0.1.11"};
    auto found = check_for_update(config, fake.get());
    EXPECT_EQ(fake.asked.size(), c.asked);
    if (c.error) {
      ASSERT_FALSE(found);
      // A fragment is enough, since the parse and platform errors hold more text than the part
      // that matters.
      EXPECT_NE(found.error().find(c.error), std::string::npos) << found.error();
      continue;
    }
    ASSERT_TRUE(found) << found.error();
    // The outer result says whether the check worked, the inner one whether it found something
    // newer. No update is therefore a success with an empty value.
    ASSERT_EQ(found->has_value(), c.version != nullptr);
    if (!c.version) continue;
    EXPECT_EQ(**found, (FoundUpdate{.version = c.version,
                                    .current_version = "0.1.11",
                                    .date = "2026-12-01T10:00:00Z",
                                    .body = "Sửa lỗi",
                                    .download = {"https://d/a.tar.gz", "c2ln"},
                                    .raw_json = release(c.version)}));
    EXPECT_EQ(fake.headers, (std::vector<std::string>{"Accept: application/json",
                                                      "User-Agent: orlune-updater/0.1.11"}));
  }
}

// The page gets the manifest as the server wrote it: member order, spacing, escapes and number
// forms survive, and a member the reader does not know is still there.
TEST(UpdateCheck, RawJsonIsTheTextAsReceived) {
  const std::string_view endpoints[] = {"https://one/{{target}}.json"};
  const std::string body = R"({
  "version": "v0.2.0",
  "platforms": {"linux-x86_64": {"url": "https://d/a.tar.gz", "signature": "c2ln"}},
  "notes": "S\u1eeda l\u1ed7i",
  "size": 1.50e3, "channel": "beta"
}
)";
  FakeEndpoints fake{{{"https://one/linux.json", EndpointReply{200, body}}}, {}, {}};
  auto found = check_for_update(CheckConfig{.endpoints = endpoints, .current_version = "0.1.11"},
                                fake.get());
  // Both levels are tested before the value is used: the check must have succeeded and must also
  // have found an update.
  ASSERT_TRUE(found && *found) << (found ? "no update" : found.error());
  EXPECT_EQ((*found)->raw_json, body);
  EXPECT_EQ((*found)->body, "Sửa lỗi");
}

// Having no endpoints is an error of its own, not "no update", and it is reported before a request
// is made.
TEST(UpdateCheck, NoEndpoints) {
  FakeEndpoints fake;
  auto found = check_for_update(CheckConfig{.current_version = "0.1.11"}, fake.get());
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error(), "Updater does not have any endpoints set.");
  EXPECT_TRUE(fake.asked.empty());
}

}  // namespace
}  // namespace orlune::update
