#include "token_store.h"

#include <libsecret/secret.h>

#include <iterator>

#include "build_settings.h"

namespace velto {
namespace {

constexpr const char* content_type = "text/plain";

// Lookups match on the attributes alone (DONT_MATCH_NAME), so items written by other keyring
// clients under the same service, user and target are found too.
SecretSchema make_token_schema() {
  SecretSchema schema{};
  schema.name = "gg.velto.desktop.SessionToken";
  schema.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
  const char* const names[] = {"service", "username", "target", "application"};
  for (std::size_t i = 0; i < std::size(names); ++i)
    schema.attributes[i] = {names[i], SECRET_SCHEMA_ATTRIBUTE_STRING};
  return schema;
}

const SecretSchema token_schema = make_token_schema();

// The attribute table borrows the entry's strings: keep the entry alive while it is in use.
GHashTable* lookup_attributes(const TokenEntry& entry) {
  GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
  g_hash_table_insert(attributes, const_cast<char*>("service"),
                      const_cast<char*>(entry.service.c_str()));
  g_hash_table_insert(attributes, const_cast<char*>("username"),
                      const_cast<char*>(entry.user.c_str()));
  g_hash_table_insert(attributes, const_cast<char*>("target"),
                      const_cast<char*>(entry.target.c_str()));
  return attributes;
}

std::string describe(std::string_view what, const GError* error) {
  std::string text{what};
  if (error != nullptr && error->message != nullptr && *error->message != '\0') {
    text += ": ";
    text += error->message;
  }
  return text;
}

// A fresh connection to the Secret Service with a transfer session, for one command only.
std::expected<SecretService*, std::string> open_secret_service() {
  g_autoptr(GError) error = nullptr;
  SecretService* service = secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr,
                                                    SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
  if (service == nullptr) return std::unexpected(describe("no Secret Service available", error));
  return service;
}

// Values that go into D-Bus messages must be non-empty UTF-8 without NUL bytes.
bool is_attribute_value(std::string_view value) {
  return !value.empty() && value.find('\0') == std::string_view::npos &&
         g_utf8_validate(value.data(), static_cast<gssize>(value.size()), nullptr);
}

}  // namespace

std::string TokenEntry::label() const {
  std::string text = user + "@" + service + ":" + target + " (";
  text += keyring_client_name;
  text += " ";
  text += build::version;
  text += ")";
  return text;
}

std::expected<TokenEntry, std::string> token_entry() {
  TokenEntry entry{std::string(build::app_identifier), "session", "default"};
  if (!is_attribute_value(entry.service))
    return std::unexpected("the application identifier cannot name a keyring entry");
  return entry;
}

bool is_well_formed_token(std::string_view token) {
  return token.size() <= max_token_bytes && token.starts_with(build::token_prefix);
}

bool is_utf8_text(std::string_view bytes) {
  const char* at = bytes.data();
  const char* const end = bytes.data() + bytes.size();
  while (at < end) {
    const char* stop = nullptr;
    if (g_utf8_validate(at, end - at, &stop)) return true;
    if (*stop != '\0') return false;
    at = stop + 1;
  }
  return true;
}

std::expected<std::optional<std::string>, std::string> token_get() {
  auto entry = token_entry();
  if (!entry) return std::unexpected(entry.error());
  auto opened = open_secret_service();
  if (!opened) return std::unexpected(opened.error());
  g_autoptr(SecretService) service = *opened;

  g_autoptr(GHashTable) attributes = lookup_attributes(*entry);
  g_autoptr(GError) error = nullptr;
  g_autoptr(SecretValue) value =
      secret_service_lookup_sync(service, &token_schema, attributes, nullptr, &error);
  if (error != nullptr)
    return std::unexpected(describe("could not read the session token from the keyring", error));
  if (value == nullptr) return std::optional<std::string>{};

  gsize length = 0;
  const gchar* bytes = secret_value_get(value, &length);
  const std::string_view secret{bytes, length};
  if (!is_utf8_text(secret)) return std::unexpected("the stored session token is not UTF-8 text");
  return std::optional<std::string>{std::string(secret)};
}

std::expected<void, std::string> token_set(std::string_view token) {
  if (!is_well_formed_token(token)) return std::unexpected("invalid token");
  auto entry = token_entry();
  if (!entry) return std::unexpected(entry.error());
  auto opened = open_secret_service();
  if (!opened) return std::unexpected(opened.error());
  g_autoptr(SecretService) service = *opened;

  // Every item we write carries the same four attributes, so the Secret Service replaces the
  // earlier item instead of adding a second one.
  g_autoptr(GHashTable) attributes = lookup_attributes(*entry);
  const std::string application{keyring_client_name};
  g_hash_table_insert(attributes, const_cast<char*>("application"),
                      const_cast<char*>(application.c_str()));
  // The value copies the bytes as they are: a token may hold any byte after its prefix.
  g_autoptr(SecretValue) value =
      secret_value_new(token.data(), static_cast<gssize>(token.size()), content_type);
  const std::string label = entry->label();
  g_autoptr(GError) error = nullptr;
  // No schema here: with one, libsecret adds an "xdg:schema" attribute to the item.
  if (!secret_service_store_sync(service, nullptr, attributes, SECRET_COLLECTION_DEFAULT,
                                 label.c_str(), value, nullptr, &error))
    return std::unexpected(describe("could not store the session token in the keyring", error));
  return {};
}

std::expected<void, std::string> token_clear() {
  auto entry = token_entry();
  if (!entry) return std::unexpected(entry.error());
  auto opened = open_secret_service();
  if (!opened) return std::unexpected(opened.error());
  g_autoptr(SecretService) service = *opened;

  // Removes every matching item; finding none is no error (FALSE without an error).
  g_autoptr(GHashTable) attributes = lookup_attributes(*entry);
  g_autoptr(GError) error = nullptr;
  secret_service_clear_sync(service, &token_schema, attributes, nullptr, &error);
  if (error != nullptr)
    return std::unexpected(describe("could not remove the session token from the keyring", error));
  return {};
}

}  // namespace velto
