#pragma once

#include "shell/credentials.h"

namespace orlune::platform::linux {

// The Secret Service (GNOME Keyring, KWallet, KeePassXC) through libsecret: one item per key
// in the default collection, schema "app.orlune.desktop", attributes
// application="app.orlune.desktop" and key=<key>. Without a reachable, unlocked keyring, reads
// find nothing and writes fail; nothing ever falls back to a plain file.
class SecretCredentialStore final : public shell::CredentialStore {
 public:
  Result<std::optional<std::string>> read(std::string_view key) override;
  Status write(std::string_view key, std::string_view secret) override;
  Status remove(std::string_view key) override;
};

}  // namespace orlune::platform::linux
