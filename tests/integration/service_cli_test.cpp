// services: none
// orlune-service's command line: help, usage errors, its address, a taken port, a database
// it cannot open, and where its data goes.
#include <gtest/gtest.h>
#include <httplib.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "support/local_service.h"

namespace orlune::test {
namespace {

// Runs the service as a separate process and holds it to its exit codes and streams: 0 for help
// and a normal stop, 2 for misuse, 1 for a failure at run time. Short runs go through run_service,
// which gives back the exit code and both outputs; tests that need a live server keep the object
// from start_service and send requests to its url. Error texts are expected on stderr while stdout
// stays empty.
constexpr std::string_view kTryHelp = "\nTry 'orlune-service --help'.\n";

TEST(ServiceCli, HelpListsEveryCommandAndOption) {
  for (const char* flag : {"--help", "-h"}) {
    const Finished help = run_service({flag});
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_EQ(help.err, "");
    for (const char* text :
         {"orlune-service [--port N] [--data DIR]", "orlune-service pay CODE [--data DIR]",
          "orlune-service --help", "default 8765", "$XDG_DATA_HOME/orlune-service", "US English",
          "15 minutes"})
      EXPECT_NE(help.out.find(text), std::string::npos) << text;
  }
}

TEST(ServiceCli, UsageErrorsExitWithTwo) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  // 65536 and -1 sit one step outside each end of the port range. An empty --data counts as no
  // folder at all.
  const std::vector<Case> cases{
      {{"--port", "http"}, R"(invalid port "http" (0 to 65535))"},
      {{"--port", "65536"}, R"(invalid port "65536" (0 to 65535))"},
      {{"--port", "-1"}, R"(invalid port "-1" (0 to 65535))"},
      {{"--port"}, "--port needs a value"},
      {{"--data", ""}, "--data needs a folder"},
      {{"--verbose"}, "unknown option --verbose"},
      {{"serve"}, R"(unexpected argument "serve")"},
      {{"pay"}, "pay needs the payment's transfer code"},
      {{"pay", "OLAAAA", "OLBBBB"}, R"(unexpected argument "OLBBBB")"},
      {{"pay", "OLAAAA", "--port", "1"}, "pay takes no --port"},
  };
  for (const auto& c : cases) {
    const Finished run = run_service(c.args);
    EXPECT_EQ(run.exit_code, 2) << c.message;
    // The whole of stderr is compared, so even one extra log line fails the case.
    EXPECT_EQ(run.err, "orlune-service: " + c.message + std::string(kTryHelp));
    EXPECT_EQ(run.out, "");
  }
}

TEST(ServiceCli, AnnouncesItsAddressFirstAndStopsCleanly) {
  auto service = start_service();
  ASSERT_TRUE(service);
  std::smatch port;
  ASSERT_TRUE(std::regex_match(service->first_line, port,
                               std::regex(R"(listening on http://127\.0\.0\.1:([0-9]+))")))
      << service->first_line;
  // Port 0 asks the system for a free port; the line must name the one actually bound.
  EXPECT_NE(port[1].str(), "0");
  auto page = httplib::Client(service->url).Get("/auth/google/start");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_EQ(service->stop(), 0);
  // Read after stop(), so messages written during shutdown count too.
  EXPECT_EQ(service->stderr_text(), "");
}

TEST(ServiceCli, ATakenPortIsAnError) {
  auto first = start_service();
  ASSERT_TRUE(first);
  // The scheme has a colon as well, so the last one marks the port.
  const std::string port = first->url.substr(first->url.rfind(':') + 1);
  // With a data folder of its own, the second run can fail on the port alone.
  const Finished second = run_service({"--port", port, "--data", fresh_dir("second").string()});
  EXPECT_EQ(second.exit_code, 1);
  EXPECT_EQ(second.out, "");
  EXPECT_EQ(second.err,
            "orlune-service: cannot listen on 127.0.0.1:" + port + ": Address already in use\n");
  // The first one is untouched.
  auto page = httplib::Client(first->url).Get("/auth/google/start");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
}

TEST(ServiceCli, ADatabaseItCannotOpenIsAnError) {
  const auto garbage = fresh_dir("garbage");
  // SQLite opens files lazily: text like this is noticed at the first read, not by the open call
  // itself.
  std::ofstream(garbage / "service.sqlite3") << std::string(8192, '#');
  // A file stands where a parent folder is needed, so the data folder below it cannot be created.
  const auto plain_file = fresh_dir("file") / "not-a-folder";
  std::ofstream(plain_file) << "x";

  struct Case {
    std::string data;
    std::string error_start;
  };
  const std::vector<Case> cases{
      {garbage.string(),
       "orlune-service: cannot open " + (garbage / "service.sqlite3").string() + ": "},
      {(plain_file / "data").string(), "orlune-service: cannot create " + plain_file.string()},
  };
  for (const auto& c : cases) {
    // The server and pay both open the database, so both must report it alike.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--port", "0", "--data", c.data},
          std::vector<std::string>{"pay", "OLAAAAAAAA", "--data", c.data}}) {
      const Finished run = run_service(args);
      EXPECT_EQ(run.exit_code, 1) << args[0] << " " << c.data;
      EXPECT_TRUE(run.err.starts_with(c.error_start)) << run.err;
      EXPECT_EQ(run.out, "");  // never "listening on"
    }
  }
}

TEST(ServiceCli, DataLivesUnderXdgDataHomeElseHome) {
  const auto home = fresh_dir("home");
  const auto data_home = fresh_dir("data-home");
  struct Case {
    std::vector<std::string> env;
    std::filesystem::path database;
  };
  const std::vector<Case> cases{
      {{"HOME=" + home.string(), "XDG_DATA_HOME=" + data_home.string()},
       data_home / "orlune-service" / "service.sqlite3"},
      {{"HOME=" + home.string()}, home / ".local/share/orlune-service/service.sqlite3"},
      // The base directory rules ignore a relative XDG_DATA_HOME.
      {{"HOME=" + home.string(), "XDG_DATA_HOME=relative/share"},
       home / ".local/share/orlune-service/service.sqlite3"},
  };
  for (const auto& c : cases) {
    // The last two cases expect the same file; without this, the third would pass on what the
    // second left behind.
    std::filesystem::remove_all(home / ".local");
    // Paying an unknown code opens the database, creating it if needed, and then exits, so there
    // is no server to stop.
    const Finished run = run_service({"pay", "OLNOTACODE"}, c.env);
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.err, "orlune-service: no payment has the code OLNOTACODE\n");
    EXPECT_TRUE(std::filesystem::exists(c.database)) << c.database;
  }

  // With neither variable set this is a usage error, 2, not a failed open, 1.
  const Finished nowhere = run_service({"pay", "OLNOTACODE"}, std::vector<std::string>{});
  EXPECT_EQ(nowhere.exit_code, 2);
  EXPECT_EQ(nowhere.err,
            "orlune-service: no data folder: set HOME or XDG_DATA_HOME, or pass --data DIR" +
                std::string(kTryHelp));
}

}  // namespace
}  // namespace orlune::test
