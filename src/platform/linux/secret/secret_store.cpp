#include "platform/linux/secret/secret_store.h"

#include <libsecret/secret.h>

#include <mutex>
#include <string>

#include "platform/linux/glib_handles.h"

namespace orlune::platform::linux {

namespace {

using ErrorPtr = GErrorPtr;
using ServicePtr = GObjectPtr<SecretService>;
using AttributesPtr = GHashTablePtr;
using ValuePtr = CHandle<SecretValue, secret_value_unref>;

constexpr const char* kIdentifier = "app.orlune.desktop";
constexpr const char* kApplicationAttribute = "application";
constexpr const char* kKeyAttribute = "key";

// Items carry the schema name, but lookups match on the two attributes only: a locked keyring
// (gnome-keyring) hides an item's schema, and removal must still find the item to report it.
const SecretSchema* schema() {
  // Lives for the whole process; libsecret keeps no reference beyond each call.
  static const SecretSchema* const instance =
      secret_schema_new(kIdentifier, SECRET_SCHEMA_DONT_MATCH_NAME, kApplicationAttribute,
                        SECRET_SCHEMA_ATTRIBUTE_STRING, kKeyAttribute,
                        SECRET_SCHEMA_ATTRIBUTE_STRING, static_cast<const char*>(nullptr));
  return instance;
}

// Keys the table by pointers into `key`, which must outlive it.
AttributesPtr attributes_for(const std::string& key) {
  AttributesPtr table(g_hash_table_new(g_str_hash, g_str_equal));
  g_hash_table_insert(table.get(), const_cast<char*>(kApplicationAttribute),
                      const_cast<char*>(kIdentifier));
  g_hash_table_insert(table.get(), const_cast<char*>(kKeyAttribute),
                      const_cast<char*>(key.c_str()));
  return table;
}

std::string unavailable(std::string_view detail) {
  std::string text = "The system keyring is unavailable (";
  text.append(detail.empty() ? "no answer from the Secret Service" : detail);
  text.append(
      "). Orlune keeps the session token in a Secret Service keyring such as GNOME Keyring or "
      "KWallet: start or unlock one, then try again.");
  return text;
}

// "session_token" -> "Orlune session token": the label people see in their keyring manager.
std::string label_for(std::string_view key) {
  std::string label = "Orlune ";
  for (char c : key) label.push_back(c == '_' ? ' ' : c);
  return label;
}

Result<ServicePtr> connect() {
  GError* raw = nullptr;
  ServicePtr service(secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &raw));
  ErrorPtr error(raw);
  if (!service) return std::unexpected(message_of(error));
  return service;
}

// One request at a time: calls arrive from the command thread, the dictation run and service
// requests, and a keyring unlock prompt should be answered once, not raced.
std::mutex& request_mutex() {
  static std::mutex mutex;
  return mutex;
}

}  // namespace

Result<std::optional<std::string>> SecretCredentialStore::read(std::string_view key) {
  std::lock_guard lock(request_mutex());
  auto service = connect();
  if (!service) return std::unexpected(unavailable(service.error()));
  const std::string name(key);
  auto attributes = attributes_for(name);
  GError* raw = nullptr;
  ValuePtr value(
      secret_service_lookup_sync(service->get(), schema(), attributes.get(), nullptr, &raw));
  ErrorPtr error(raw);
  if (error) return std::unexpected(unavailable(message_of(error)));
  if (!value) return std::optional<std::string>();
  gsize length = 0;
  const gchar* bytes = secret_value_get(value.get(), &length);
  return std::optional<std::string>(std::string(bytes ? bytes : "", bytes ? length : 0));
}

Status SecretCredentialStore::write(std::string_view key, std::string_view secret) {
  std::lock_guard lock(request_mutex());
  auto service = connect();
  if (!service) return std::unexpected(unavailable(service.error()));
  const std::string name(key);
  auto attributes = attributes_for(name);
  ValuePtr value(secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain"));
  GError* raw = nullptr;
  const bool stored = secret_service_store_sync(service->get(), schema(), attributes.get(),
                                                SECRET_COLLECTION_DEFAULT, label_for(key).c_str(),
                                                value.get(), nullptr, &raw) != FALSE;
  ErrorPtr error(raw);
  if (!stored) return std::unexpected(unavailable(message_of(error)));
  return {};
}

Status SecretCredentialStore::remove(std::string_view key) {
  std::lock_guard lock(request_mutex());
  auto service = connect();
  if (!service) return std::unexpected(unavailable(service.error()));
  const std::string name(key);
  auto attributes = attributes_for(name);
  // Searching every item, locked ones included, so that an entry in a keyring that stays
  // locked is reported instead of silently surviving a sign-out. UNLOCK asks the keyring to
  // prompt for its password first where it can.
  GError* raw = nullptr;
  GObjectListPtr items(secret_service_search_sync(
      service->get(), schema(), attributes.get(),
      static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK), nullptr, &raw));
  ErrorPtr error(raw);
  if (error) return std::unexpected(unavailable(message_of(error)));
  for (GList* node = items.get(); node; node = node->next) {
    auto* item = static_cast<SecretItem*>(node->data);
    if (secret_item_get_locked(item)) return std::unexpected(unavailable("the keyring is locked"));
    raw = nullptr;
    const bool deleted = secret_item_delete_sync(item, nullptr, &raw) != FALSE;
    ErrorPtr delete_error(raw);
    if (!deleted) return std::unexpected(unavailable(message_of(delete_error)));
  }
  return {};
}

}  // namespace orlune::platform::linux
