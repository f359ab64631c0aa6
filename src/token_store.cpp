#include "token_store.h"

#include <libsecret/secret.h>

#include <algorithm>
#include <iterator>
#include <memory>
#include <vector>

#include "build_settings.h"
#include "shell/owned.h"
#include "shell/try.h"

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

std::string describe_text(std::string_view what, std::string_view reason) {
  std::string text{what};
  if (!reason.empty()) {
    text += ": ";
    text += reason;
  }
  return text;
}

// The Secret Service proxy of a command: libsecret's own, except that it tells the command's
// PromptOpened (a thread-local, set by the command for as long as it runs) when the keyring
// hands out a prompt for the user. libsecret's blocking calls run its asynchronous ones in a
// private loop, so both prompt paths are watched.
struct PromptWatchingService {
  SecretService parent;
};
struct PromptWatchingServiceClass {
  SecretServiceClass parent_class;
};

thread_local const PromptOpened* prompt_listener = nullptr;

void tell_prompt_listener() {
  if (prompt_listener != nullptr && *prompt_listener) (*prompt_listener)();
}

G_DEFINE_TYPE(PromptWatchingService, prompt_watching_service, SECRET_TYPE_SERVICE)

GVariant* prompt_watching_service_prompt_sync(SecretService* self, SecretPrompt* prompt,
                                              GCancellable* cancellable,
                                              const GVariantType* return_type, GError** error) {
  tell_prompt_listener();
  return SECRET_SERVICE_CLASS(prompt_watching_service_parent_class)
      ->prompt_sync(self, prompt, cancellable, return_type, error);
}

void prompt_watching_service_prompt_async(SecretService* self, SecretPrompt* prompt,
                                          const GVariantType* return_type,
                                          GCancellable* cancellable, GAsyncReadyCallback callback,
                                          gpointer user_data) {
  tell_prompt_listener();
  SECRET_SERVICE_CLASS(prompt_watching_service_parent_class)
      ->prompt_async(self, prompt, return_type, cancellable, callback, user_data);
}

void prompt_watching_service_class_init(PromptWatchingServiceClass* klass) {
  auto* service_class = SECRET_SERVICE_CLASS(klass);
  service_class->prompt_sync = prompt_watching_service_prompt_sync;
  service_class->prompt_async = prompt_watching_service_prompt_async;
}

void prompt_watching_service_init(PromptWatchingService*) {}

// Points the watching service at a command's listener for as long as the command runs.
class ListeningForPrompts {
 public:
  explicit ListeningForPrompts(const PromptOpened& listener) : earlier_(prompt_listener) {
    prompt_listener = &listener;
  }
  ~ListeningForPrompts() { prompt_listener = earlier_; }
  ListeningForPrompts(const ListeningForPrompts&) = delete;
  ListeningForPrompts& operator=(const ListeningForPrompts&) = delete;

 private:
  const PromptOpened* earlier_;
};

// "<state>: <what>[: <reason>]", the shape of every failure that reaches the keyring.
std::string failure(std::string_view state, std::string_view what, std::string_view reason = {}) {
  return describe_text(std::string(state) + ": " + std::string(what), reason);
}

std::string_view reason_of(const GError* error) {
  return error != nullptr && error->message != nullptr ? error->message : "";
}

// No bus to reach, or nothing on it that owns or can start the Secret Service.
bool means_no_secret_service(const GError* error) {
  return error == nullptr || error->domain == G_IO_ERROR ||
         g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
         g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER) ||
         g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NO_SERVER) ||
         g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_FILE_NOT_FOUND) ||
         g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND) ||
         g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SPAWN_EXEC_FAILED);
}

// A call that the keyring left unanswered until the bus gave up: it held the call while it
// asked the user (KeePassXC's "Unlock Database" and "Access Request" dialogs do), and the user
// did not answer. As far as the token goes, the keyring stayed locked.
bool means_unanswered(const GError* error) {
  return g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT) ||
         g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_TIMEOUT) ||
         g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_TIMED_OUT) ||
         g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NO_REPLY);
}

// The failure text of a Secret Service call that failed with `error`.
std::string failure_of(const GError* error, std::string_view what) {
  if (means_unanswered(error)) return failure(keyring_locked, what, reason_of(error));
  if (error != nullptr && error->domain == G_DBUS_ERROR && means_no_secret_service(error))
    return failure(keyring_absent, what, reason_of(error));
  return failure(keyring_failed, what, reason_of(error));
}

// A fresh connection to the Secret Service with a transfer session, for one command only.
std::expected<SecretService*, std::string> open_secret_service() {
  g_autoptr(GError) error = nullptr;
  SecretService* service = secret_service_open_sync(prompt_watching_service_get_type(), nullptr,
                                                    SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
  if (service != nullptr) return service;
  if (means_no_secret_service(error) && !means_unanswered(error))
    return std::unexpected(
        failure(keyring_absent, "no Secret Service available", reason_of(error)));
  if (means_unanswered(error))
    return std::unexpected(failure_of(error, "the Secret Service did not answer"));
  // Something owns the name but will not open a session: the keyring is there and broken.
  return std::unexpected(failure_of(error, "the Secret Service refused a session"));
}

using SecretItemPointer = shell::Owned<SecretItem>;

// Every item under the entry's three lookup attributes, whoever wrote it.
// `what` names the command's purpose in the failure text.
std::expected<std::vector<SecretItemPointer>, std::string> matching_items(SecretService* service,
                                                                          const TokenEntry& entry,
                                                                          SecretSearchFlags flags,
                                                                          std::string_view what) {
  g_autoptr(GHashTable) attributes = lookup_attributes(entry);
  g_autoptr(GError) error = nullptr;
  g_autolist(SecretItem) found =
      secret_service_search_sync(service, &token_schema, attributes, flags, nullptr, &error);
  if (error != nullptr) return std::unexpected(failure_of(error, what));
  std::vector<SecretItemPointer> items;
  for (GList* at = found; at != nullptr; at = at->next)
    items.push_back(shell::retain(SECRET_ITEM(at->data)));
  return items;
}

bool is_written_by_us(SecretItem* item) {
  g_autoptr(GHashTable) attributes = secret_item_get_attributes(item);
  const auto* application =
      static_cast<const char*>(g_hash_table_lookup(attributes, "application"));
  return application != nullptr && keyring_client_name == application;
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

// The collection new items go to, unlocked (which may ask the user). `done` ends the failure
// text: "the session token cannot be <done>".
std::expected<SecretCollection*, std::string> unlocked_default_collection(SecretService* service,
                                                                          std::string_view done) {
  g_autoptr(GError) error = nullptr;
  SecretCollection* collection = secret_collection_for_alias_sync(
      service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
  if (collection == nullptr) {
    // A keyring with no default collection (a KeePassXC with no database shared) has no place
    // for the token: as good as none.
    if (error == nullptr)
      return std::unexpected(failure(keyring_absent, "the keyring has no default collection"));
    return std::unexpected(failure_of(error, "the keyring's default collection is out of reach"));
  }
  g_autoptr(SecretCollection) held = collection;
  if (secret_collection_get_locked(collection)) {
    // The Secret Service may ask the user for the keyring's password here.
    g_autoptr(GList) objects = g_list_append(nullptr, collection);
    const gint unlocked = secret_service_unlock_sync(service, objects, nullptr, nullptr, &error);
    if (error != nullptr)
      return std::unexpected(failure_of(error, "the keyring could not be unlocked"));
    if (unlocked < 1)
      return std::unexpected(
          failure(keyring_locked,
                  "the keyring stayed locked: the session token cannot be " + std::string(done)));
  }
  return static_cast<SecretCollection*>(g_steal_pointer(&held));
}

// One item of the lookup was still locked after its unlock: the user cancelled the prompt.
bool any_locked(const std::vector<SecretItemPointer>& items) {
  return std::ranges::any_of(items, [](const SecretItemPointer& item) {
    return secret_item_get_locked(item.get()) != FALSE;
  });
}

std::expected<std::optional<std::string>, std::string> token_get(const PromptOpened& on_prompt) {
  const ListeningForPrompts listening(on_prompt);
  const TokenEntry entry = VELTO_TRY(token_entry());
  SecretService* opened = VELTO_TRY(open_secret_service());
  g_autoptr(SecretService) service = opened;

  const auto flags = static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK |
                                                    SECRET_SEARCH_LOAD_SECRETS);
  auto found =
      matching_items(service, entry, flags, "could not read the session token from the keyring");
  if (!found) return std::unexpected(found.error());
  if (found->empty()) {
    // A locked keyring may keep its items out of sight until it is unlocked (a locked KeePassXC
    // database lists none), and one without a default collection has no place for a token:
    // "no token" holds only once the default collection is there and open.
    auto collection = unlocked_default_collection(service, "read");
    if (!collection) return std::unexpected(collection.error());
    g_object_unref(*collection);
    found =
        matching_items(service, entry, flags, "could not read the session token from the keyring");
    if (!found) return std::unexpected(found.error());
    if (found->empty()) return std::optional<std::string>{};
  }
  if (any_locked(*found))
    return std::unexpected(
        failure(keyring_locked, "the keyring stayed locked: the session token cannot be read"));

  // Our own item wins over one that another client (or an older version) left beside it.
  SecretItem* chosen = found->front().get();
  for (const auto& item : *found)
    if (is_written_by_us(item.get())) {
      chosen = item.get();
      break;
    }
  g_autoptr(SecretValue) value = secret_item_get_secret(chosen);
  if (value == nullptr)
    return std::unexpected(
        failure(keyring_failed, "the keyring did not hand out the session token"));
  gsize length = 0;
  const gchar* bytes = secret_value_get(value, &length);
  const std::string_view secret{bytes, length};
  if (!is_utf8_text(secret))
    return std::unexpected(failure(keyring_failed, "the stored session token is not UTF-8 text"));
  return std::optional<std::string>{std::string(secret)};
}

std::expected<void, std::string> token_set(std::string_view token, const PromptOpened& on_prompt) {
  if (!is_well_formed_token(token)) return std::unexpected("invalid token");
  const ListeningForPrompts listening(on_prompt);
  const TokenEntry entry = VELTO_TRY(token_entry());
  SecretService* opened = VELTO_TRY(open_secret_service());
  g_autoptr(SecretService) service = opened;

  auto opened_collection = unlocked_default_collection(service, "stored");
  if (!opened_collection) return std::unexpected(opened_collection.error());
  g_autoptr(SecretCollection) collection = *opened_collection;
  g_autoptr(GError) error = nullptr;

  // Every item we write carries the same four attributes, so the Secret Service replaces our
  // earlier item instead of adding a second one.
  g_autoptr(GHashTable) attributes = lookup_attributes(entry);
  const std::string application{keyring_client_name};
  g_hash_table_insert(attributes, const_cast<char*>("application"),
                      const_cast<char*>(application.c_str()));
  // The value copies the bytes as they are: a token may hold any byte after its prefix.
  g_autoptr(SecretValue) value =
      secret_value_new(token.data(), static_cast<gssize>(token.size()), content_type);
  const std::string label = entry.label();
  // No schema here: with one, libsecret adds an "xdg:schema" attribute to the item.
  g_autoptr(SecretItem) stored =
      secret_item_create_sync(collection, nullptr, attributes, label.c_str(), value,
                              SECRET_ITEM_CREATE_REPLACE, nullptr, &error);
  if (stored == nullptr)
    return std::unexpected(failure_of(error, "could not store the session token in the keyring"));

  // A token that another client, an older version or another collection holds under the same
  // lookup attributes is replaced too. The new token is in place either way, and reads prefer
  // it, so an item that refuses to go is left for the next sign-out.
  const char* stored_path = g_dbus_proxy_get_object_path(G_DBUS_PROXY(stored));
  if (auto others = matching_items(service, entry, SECRET_SEARCH_ALL, "replacing older tokens"))
    for (const auto& item : *others)
      if (g_strcmp0(g_dbus_proxy_get_object_path(G_DBUS_PROXY(item.get())), stored_path) != 0)
        secret_item_delete_sync(item.get(), nullptr, nullptr);
  return {};
}

std::expected<void, std::string> token_clear(const PromptOpened& on_prompt) {
  const ListeningForPrompts listening(on_prompt);
  const TokenEntry entry = VELTO_TRY(token_entry());
  SecretService* opened = VELTO_TRY(open_secret_service());
  g_autoptr(SecretService) service = opened;

  // Every matching item goes, whoever wrote it. Locked items are unlocked first (which may ask
  // the user): the Secret Service skips them otherwise and the token would outlive a sign-out.
  const auto flags = static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK);
  auto found =
      matching_items(service, entry, flags, "could not remove the session token from the keyring");
  if (!found) return std::unexpected(found.error());
  if (any_locked(*found))
    return std::unexpected(
        failure(keyring_locked, "the keyring stayed locked: the session token cannot be removed"));
  for (const auto& item : *found) {
    g_autoptr(GError) error = nullptr;
    if (!secret_item_delete_sync(item.get(), nullptr, &error))
      return std::unexpected(
          failure_of(error, "could not remove the session token from the keyring"));
  }
  return {};
}

TokenStoreWorker::TokenStoreWorker() : queue_(std::make_shared<Queue>()) {
  thread_ = std::thread([queue = queue_] { run(*queue); });
}

TokenStoreWorker::~TokenStoreWorker() {
  bool in_job = false;
  {
    std::lock_guard guard(queue_->lock);
    queue_->stopping = true;
    in_job = queue_->in_job;
  }
  queue_->wake.notify_one();
  // A job may wait for the user at the keyring's prompt for as long as the user likes: the
  // program does not wait for it. The thread holds the queue and ends with its job; the prompt
  // stays the keyring's (dismissing it from here makes some keyring daemons fail on the next
  // unlock).
  if (in_job)
    thread_.detach();
  else
    thread_.join();
}

void TokenStoreWorker::submit(Job job) {
  {
    std::lock_guard guard(queue_->lock);
    queue_->jobs.push_back(std::move(job));
  }
  queue_->wake.notify_one();
}

void TokenStoreWorker::run(Queue& queue) {
  for (;;) {
    Job job;
    {
      std::unique_lock guard(queue.lock);
      queue.in_job = false;
      queue.wake.wait(guard, [&queue] { return queue.stopping || !queue.jobs.empty(); });
      if (queue.stopping) return;  // the program ends: what is queued has no one to answer
      job = std::move(queue.jobs.front());
      queue.jobs.pop_front();
      queue.in_job = true;
    }
    job();
  }
}

}  // namespace velto
