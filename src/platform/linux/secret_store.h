#pragma once

#include "shell/credentials.h"

namespace orlune::linux_shell {

// The Secret Service (GNOME Keyring, KWallet, KeePassXC) through libsecret: one item per key
// in the default collection, schema "app.orlune.desktop", attributes
// application="app.orlune.desktop" and key=<key>. Without a reachable, unlocked keyring, reads
// find nothing and writes fail; nothing ever falls back to a plain file.
shell::CredentialStore secret_credential_store();

}  // namespace orlune::linux_shell
