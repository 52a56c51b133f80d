#include "platform/linux/pkexec/privileged_runner.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <string>
#include <vector>

extern char** environ;

namespace orlune::platform::linux {

namespace {

// Run as root by pkexec, with the new folder as $1 and the bundle as $2: the bundle is moved
// aside, the new one moved in (mv copies across file systems), and the old one put back when
// that fails. The text is fixed; the paths are only ever expanded as quoted arguments.
constexpr const char* kReplaceScript =
    "set -u\n"
    "old=\"$2.orlune-old\"\n"
    "rm -rf -- \"$old\" || exit 1\n"
    "mv -T -- \"$2\" \"$old\" || exit 1\n"
    "if mv -T -- \"$1\" \"$2\"; then rm -rf -- \"$old\"; exit 0; fi\n"
    "rm -rf -- \"$2\"\n"
    "mv -T -- \"$old\" \"$2\"\n"
    "exit 1\n";

class PkexecRunner final : public shell::PrivilegedRunner {
 public:
  Status replace_folder(const std::filesystem::path& replacement,
                        const std::filesystem::path& target) override {
    std::vector<std::string> args = {"pkexec",       "/bin/sh",       "-c",
                                     kReplaceScript, "orlune-update", replacement.string(),
                                     target.string()};
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    int spawned = posix_spawnp(&pid, "pkexec", nullptr, nullptr, argv.data(), environ);
    if (spawned != 0)
      return std::unexpected("pkexec could not be started: " +
                             std::generic_category().message(spawned));
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
      if (errno != EINTR) return std::unexpected("pkexec could not be waited for");
    if (!WIFEXITED(status)) return std::unexpected("pkexec ended abnormally");
    switch (WEXITSTATUS(status)) {
      case 0:
        return {};
      case 126:
        return std::unexpected("the administrator password was refused or cancelled");
      case 127:
        return std::unexpected("no administrator authorisation is available");
      default:
        return std::unexpected("the new version could not be moved into place");
    }
  }
};

}  // namespace

std::shared_ptr<shell::PrivilegedRunner> make_pkexec_runner() {
  return std::make_shared<PkexecRunner>();
}

}  // namespace orlune::platform::linux
