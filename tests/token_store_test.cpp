// The token store against the real Secret Service of the test session (gnome-keyring on a
// private bus; scripts/with-desktop.sh starts both). The keyring is inspected with secret-tool,
// another client of the same service, so these tests see what any keyring manager would see.
#include "token_store.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "build_settings.h"
#include "shell/owned.h"

namespace {

using velto::keyring_locked;
using velto::PromptOpened;
using velto::token_clear;
using velto::token_get;
using velto::token_set;

// The identifier and the prefix come from the build settings, so searches and expectations follow
// whatever the build is configured with rather than repeating literals.
const std::string service_id{velto::build::app_identifier};
const std::string prefix{velto::build::token_prefix};

// ok is true only for a program that ran and exited with status 0. When it cannot be started, or
// its pipes fail, out stays empty and err holds GLib's message instead of the program's own
// stderr.
struct CommandOutput {
  bool ok = false;
  std::string out;
  std::string err;
};

// Runs a program with the given bytes on its standard input.
CommandOutput run(const std::vector<std::string>& argv, const std::string& input = {}) {
  // These pointers borrow from the strings in argv, which must stay unchanged until the process is
  // started. The closing nullptr marks the end of the array for g_subprocess_newv.
  std::vector<const char*> args;
  for (const auto& arg : argv) args.push_back(arg.c_str());
  args.push_back(nullptr);
  g_autoptr(GError) error = nullptr;
  // stdout and stderr get separate pipes because the parser below reads labels and secrets from
  // one and attributes from the other.
  g_autoptr(GSubprocess) process = g_subprocess_newv(
      args.data(),
      static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDIN_PIPE | G_SUBPROCESS_FLAGS_STDOUT_PIPE |
                                    G_SUBPROCESS_FLAGS_STDERR_PIPE),
      &error);
  if (process == nullptr) return {false, {}, error->message};
  // The explicit size lets the input carry NUL bytes.
  g_autoptr(GBytes) stdin_bytes = g_bytes_new(input.data(), input.size());
  g_autoptr(GBytes) stdout_bytes = nullptr;
  g_autoptr(GBytes) stderr_bytes = nullptr;
  // Feeds stdin, closes it and drains both outputs together until the process ends, so a program
  // that fills one pipe cannot block while the other is being read.
  if (!g_subprocess_communicate(process, stdin_bytes, nullptr, &stdout_bytes, &stderr_bytes,
                                &error))
    return {false, {}, error->message};
  // GBytes may hand back a null pointer when it is empty, and std::string must not be built from
  // null, hence the "" with size 0.
  auto text = [](GBytes* bytes) {
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    return std::string(data == nullptr ? "" : data, size);
  };
  return {g_subprocess_get_successful(process) != FALSE, text(stdout_bytes), text(stderr_bytes)};
}

// One item as `secret-tool search` shows it.
struct ShownItem {
  std::string label;
  std::string secret;
  std::map<std::string, std::string> attributes;
};

// Every item with our three lookup attributes, whoever wrote it. secret-tool prints the label
// and secret on stdout and the attributes on stderr, one block per item in the same order.
std::vector<ShownItem> items_shown_by_secret_tool() {
  // Without --all only one match would be printed, and the tests that count items depend on seeing
  // each of them. A search without matches prints no blocks, which gives an empty list.
  const auto shown = run({"secret-tool", "search", "--all", "--unlock", "service", service_id,
                          "username", "session", "target", "default"});
  std::vector<ShownItem> items;
  std::istringstream out(shown.out);
  for (std::string line; std::getline(out, line);) {
    // A line such as "[/path/of/item]" opens a new item, and the label and secret lines after it
    // belong to that item. Anything before the first such line is skipped, since back() on an
    // empty vector is undefined.
    if (line.starts_with("[")) items.emplace_back();
    if (items.empty()) continue;
    if (line.starts_with("label = ")) items.back().label = line.substr(8);
    if (line.starts_with("secret = ")) items.back().secret = line.substr(9);
  }
  std::istringstream err(shown.err);
  // The attribute lines carry no item header, so a name the current item already has is taken as
  // the start of the next one: after service, username and target, a second service moves index
  // from 0 to 1. Attributes past the last item found on stdout are dropped.
  std::size_t index = 0;
  for (std::string line; std::getline(err, line);) {
    if (!line.starts_with("attribute.")) continue;
    const auto equals = line.find(" = ");
    // The text "attribute." is 10 characters long. In "attribute.service = x" the " = " is found
    // at 17, so the name is the 7 characters from 10 and the value starts at 20.
    const std::string name = line.substr(10, equals - 10);
    if (index < items.size() && items[index].attributes.contains(name)) ++index;
    if (index < items.size()) items[index].attributes[name] = line.substr(equals + 3);
  }
  return items;
}

// Stores an item the way another keyring client would, with attributes of its choosing.
void store_as_other_client(const std::string& secret,
                           const std::vector<std::string>& extra_attributes = {}) {
  // The secret is not among the arguments: secret-tool store reads it from standard input, which
  // is why it is passed to run() as input. Attributes follow as alternating names and values.
  std::vector<std::string> argv{"secret-tool", "store",    "--label=written by another client",
                                "service",     service_id, "username",
                                "session",     "target",   "default"};
  // Extra attributes must also come as name and value pairs, for example {"application",
  // "another-client"}.
  argv.insert(argv.end(), extra_attributes.begin(), extra_attributes.end());
  const auto stored = run(argv, secret);
  // A failed ASSERT returns from this helper only; the calling test is marked as failed but
  // continues with its next statement.
  ASSERT_TRUE(stored.ok) << stored.err;
}

// ---- A locked keyring ----------------------------------------------------------------------
// Locked items and collections are unlocked through the keyring's own password prompt
// (gcr-prompter, a real window on the test display). These cases answer it with xdotool, so
// they share the display's keyboard with other input tests.

// The password scripts/with-desktop.sh gives the test keyring.
constexpr const char* keyring_password = "velto";

// Answers the unlock prompt once it shows: the password and Return, or Escape. Keys typed
// before the prompt's entry takes them are lost, so it answers again until the prompt is gone.
constexpr const char* prompt_answerer = R"sh(
answered=0
for attempt in $(seq 300); do
  window=$(xdotool search --name '^Unlock' 2>/dev/null | tail -n 1)
  if [ -z "$window" ]; then
    [ "$answered" = 1 ] && exit 0
    sleep 0.1
    continue
  fi
  xdotool windowactivate --sync "$window" >/dev/null 2>&1
  sleep 0.3
  if [ "$1" = dismiss ]; then
    xdotool key Escape
  else
    xdotool key ctrl+a type "$1"
    xdotool key Return
  fi
  answered=1
  for wait in 1 2 3 4 5 6 7 8 9 10; do
    sleep 0.2
    xdotool search --name '^Unlock' >/dev/null 2>&1 || exit 0
  done
done
exit 1
)sh";

enum class Answer { password, dismiss };

// Answers one prompt in the background for as long as the object lives. It has to be created
// before the call that raises the prompt, because that call blocks this thread until the prompt is
// answered. The constructor starts the script and returns at once; the destructor waits for the
// script to end.
class PromptAnswerer {
 public:
  explicit PromptAnswerer(Answer answer) {
    // With sh -c, the argument after the script becomes $0 and the next one $1. The script
    // compares $1 with "dismiss" and otherwise types it as the password.
    const char* argv[] = {"sh",
                          "-c",
                          prompt_answerer,
                          "answer-prompt",
                          answer == Answer::password ? keyring_password : "dismiss",
                          nullptr};
    g_autoptr(GError) error = nullptr;
    process_ = shell::adopt(g_subprocess_newv(argv, G_SUBPROCESS_FLAGS_NONE, &error));
    // The streamed message is evaluated only when the check fails, so error is not dereferenced
    // while it is null. The same holds for the error texts streamed into the other checks.
    EXPECT_NE(process_, nullptr) << error->message;
  }
  ~PromptAnswerer() {
    if (process_ == nullptr) return;
    // Waiting keeps a script that is still running from typing into a later prompt. If no prompt
    // ever shows, the script sleeps 0.1 s in each of its 300 attempts, so this takes at least 30
    // s.
    g_subprocess_wait(process_.get(), nullptr, nullptr);
  }
  PromptAnswerer(const PromptAnswerer&) = delete;
  PromptAnswerer& operator=(const PromptAnswerer&) = delete;

 private:
  shell::Owned<GSubprocess> process_;
};

const char* const default_collection_path = "/org/freedesktop/secrets/aliases/default";

// Asks through a separate gdbus process, so the answer does not depend on properties that
// libsecret proxies in this process may have cached. The reply prints the boolean as a word, so
// looking for "true" is enough.
bool default_collection_locked() {
  const auto shown =
      run({"gdbus", "call", "--session", "--dest", "org.freedesktop.secrets", "--object-path",
           default_collection_path, "--method", "org.freedesktop.DBus.Properties.Get",
           "org.freedesktop.Secret.Collection", "Locked"});
  return shown.out.find("true") != std::string::npos;
}

// Locks or unlocks the default collection as a keyring manager would (unlocking prompts).
void set_default_collection_locked(bool locked) {
  // Besides saving work, this avoids starting an answerer when the collection is already unlocked:
  // no prompt would show, and its destructor would wait until the script gave up.
  if (default_collection_locked() == locked) return;
  g_autoptr(GError) error = nullptr;
  g_autoptr(SecretService) service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
  ASSERT_NE(service, nullptr) << error->message;
  g_autoptr(SecretCollection) collection = secret_collection_for_alias_sync(
      service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
  ASSERT_NE(collection, nullptr) << (error ? error->message : "no default collection");
  // The list only borrows the collection: g_list_append takes no reference and the automatic
  // cleanup frees just the list cells, so the collection is released once, by its own variable.
  g_autoptr(GList) objects = g_list_append(nullptr, collection);
  if (locked) {
    secret_service_lock_sync(service, objects, nullptr, nullptr, &error);
  } else {
    // Declared before the blocking unlock call so that something is there to answer it. It is
    // destroyed at the end of this branch, so the prompt script has ended before the lock state is
    // checked.
    const PromptAnswerer answerer(Answer::password);
    secret_service_unlock_sync(service, objects, nullptr, nullptr, &error);
  }
  ASSERT_EQ(error, nullptr) << error->message;
  // The property is read back so that success does not rest on the absence of an error alone.
  ASSERT_EQ(default_collection_locked(), locked);
}

// Gives each test an entry without stored items. A fatal failure in SetUp skips the test body,
// though TearDown still runs.
class TokenStore : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr)
        << "run inside scripts/with-desktop.sh, which provides the Secret Service";
    const auto cleared = token_clear();
    ASSERT_TRUE(cleared.has_value()) << cleared.error();
  }
  // The result may be ignored because the next SetUp clears again and checks that it worked.
  void TearDown() override { (void)token_clear(); }
};

TEST(TokenFormat, AcceptsAtMost120BytesBehindTheCaseSensitivePrefix) {
  struct Case {
    std::string token;
    bool well_formed;
  };
  // The prefix followed by max_token_bytes - prefix.size() letters is exactly max_token_bytes long
  // and passes; one more letter is refused. The bare prefix passes too, so nothing has to follow
  // it.
  const Case cases[] = {
      {prefix, true},
      {prefix + "abc", true},
      {prefix + std::string(velto::max_token_bytes - prefix.size(), 'a'), true},
      {prefix + std::string(velto::max_token_bytes - prefix.size() + 1, 'a'), false},
      {"VLT_abc", false},
      {"Vlt_abc", false},
      {prefix.substr(0, prefix.size() - 1), false},
      {"", false},
      {" " + prefix + "abc", false},
      {"xyz_" + prefix, false},
      // Nothing but length and prefix is checked: any later byte passes.
      {prefix + std::string("\0\xff\n \"", 5), true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(velto::is_well_formed_token(c.token), c.well_formed) << '"' << c.token << '"';
}

TEST(TokenFormat, Utf8TextAllowsNulButNotBrokenSequences) {
  struct Case {
    std::string bytes;
    bool text;
  };
  // Strings holding a NUL need an explicit length, or they would end there: "vlt_", the NUL and
  // "abc" make 8 bytes. In the 7-byte case the broken sequence, \xc3 followed by "(" instead of a
  // continuation byte, sits behind the NUL, so a check that stopped at the NUL would wrongly
  // accept it.
  const Case cases[] = {
      {"", true},
      {"vlt_abc", true},
      {"vlt_\xc3\xa9\xe2\x82\xac", true},
      {std::string("vlt_\0abc", 8), true},
      {std::string("\0", 1), true},
      {"vlt_\xff", false},
      {"vlt_\xc3", false},
      {std::string("vlt_\0\xc3(", 7), false},
      {"\xed\xa0\x80", false},  // a UTF-16 surrogate is not UTF-8
  };
  // Prints the size instead of the bytes, since some cases are not printable text.
  for (const auto& c : cases) EXPECT_EQ(velto::is_utf8_text(c.bytes), c.text) << c.bytes.size();
}

// Pins the three values by which stored items are looked up. Changing one of them would leave
// tokens that are already stored out of reach of later reads.
TEST(TokenEntryTest, NamesTheSessionOfThisApplication) {
  const auto entry = velto::token_entry();
  ASSERT_TRUE(entry.has_value()) << entry.error();
  EXPECT_EQ(entry->service, service_id);
  EXPECT_EQ(entry->user, "session");
  EXPECT_EQ(entry->target, "default");
  EXPECT_EQ(entry->label(), "session@" + service_id + ":default (" +
                                std::string(velto::keyring_client_name) + " " +
                                std::string(velto::build::version) + ")");
}

TEST_F(TokenStore, StoresWellFormedTokensAndRefusesOthersWithoutTouchingTheKeyring) {
  struct Case {
    std::string token;
    bool stored;
  };
  const Case cases[] = {
      {prefix + std::string(velto::max_token_bytes - prefix.size(), 'x'), true},
      {prefix + std::string(velto::max_token_bytes - prefix.size() + 1, 'x'), false},
      {prefix, true},
      {"VLT_" + std::string(10, 'x'), false},
      {"Vlt_" + std::string(10, 'x'), false},
      {prefix.substr(0, 3), false},
      {prefix + "\xc3\xa9t\xc3\xa9", true},
      // Kept byte for byte, NUL included (a C string would cut it short).
      {prefix + std::string("a\0b", 3), true},
  };
  // Stored before each case so that a refusal can be told from a loss: after a refused write the
  // read must still give this token, not an empty answer.
  const std::string earlier = prefix + "earlier";
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.token.size() << " bytes: " << c.token);
    ASSERT_TRUE(token_set(earlier).has_value());

    const auto set = token_set(c.token);
    // The result has two layers: the outer one says whether the keyring could be read, the inner
    // one whether a token was there. That is why the checks below test both before using **read.
    const auto read = token_get();
    ASSERT_TRUE(read.has_value()) << read.error();
    ASSERT_TRUE(read->has_value());
    if (c.stored) {
      EXPECT_TRUE(set.has_value()) << set.error();
      EXPECT_EQ(**read, c.token);
    } else {
      ASSERT_FALSE(set.has_value());
      EXPECT_EQ(set.error(), "invalid token");
      EXPECT_EQ(**read, earlier);
    }
    // One item remains either way: an accepted token replaces the earlier one and a refused one
    // adds nothing.
    EXPECT_EQ(items_shown_by_secret_tool().size(), 1u);
  }
}

TEST_F(TokenStore, SecondWriteReplacesTheFirstInOneItem) {
  ASSERT_TRUE(token_set(prefix + "first").has_value());
  ASSERT_TRUE(token_set(prefix + "second").has_value());

  const auto items = items_shown_by_secret_tool();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].secret, prefix + "second");
  const auto read = token_get();
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ(read->value_or("(none)"), prefix + "second");
}

// An open keyring answers without asking the user: no command says that it waits for a prompt.
TEST_F(TokenStore, CommandsOnAnOpenKeyringOpenNoPrompt) {
  int prompts_opened = 0;
  const PromptOpened count_prompt = [&prompts_opened] { ++prompts_opened; };
  ASSERT_TRUE(token_set(prefix + "open", count_prompt).has_value());
  const auto read = token_get(count_prompt);
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ(read->value_or("(none)"), prefix + "open");
  ASSERT_TRUE(token_clear(count_prompt).has_value());
  EXPECT_EQ(prompts_opened, 0);
}

TEST_F(TokenStore, ReadAndDeleteAfterDeleteAnswerNothing) {
  // An empty keyring is a successful read without a token, not an error.
  const auto empty = token_get();
  ASSERT_TRUE(empty.has_value()) << empty.error();
  EXPECT_FALSE(empty->has_value());

  ASSERT_TRUE(token_set(prefix + "session").has_value());
  // The second round deletes when nothing is left, which must succeed just like the first.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "first delete" : "second delete");
    const auto cleared = token_clear();
    EXPECT_TRUE(cleared.has_value()) << cleared.error();
    const auto read = token_get();
    ASSERT_TRUE(read.has_value()) << read.error();
    EXPECT_FALSE(read->has_value());
    EXPECT_TRUE(items_shown_by_secret_tool().empty());
  }
}

TEST_F(TokenStore, ItemCarriesTheLookupAttributesTheClientTagAndTheLabel) {
  const std::string token = prefix + "shown";
  ASSERT_TRUE(token_set(token).has_value());

  const auto items = items_shown_by_secret_tool();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].secret, token);
  const std::map<std::string, std::string> expected{
      {"service", service_id},
      {"username", "session"},
      {"target", "default"},
      {"application", std::string(velto::keyring_client_name)},
  };
  // The whole map is compared, so an additional attribute that secret-tool shows fails the test
  // just as a missing one does.
  EXPECT_EQ(items[0].attributes, expected);
  EXPECT_EQ(items[0].label, "session@" + service_id + ":default (" +
                                std::string(velto::keyring_client_name) + " " +
                                std::string(velto::build::version) + ")");
}

// secret-tool hides attributes such as "xdg:schema"; the item's own property shows them all.
// gnome-keyring itself files an item written without a schema under its generic one.
TEST_F(TokenStore, ItemIsPlainTextInTheDefaultCollectionWithOnlyItsFourAttributes) {
  ASSERT_TRUE(token_set(prefix + "where").has_value());

  g_autoptr(GError) error = nullptr;
  // The open session is what secrets are transferred through later; loading the collections makes
  // them available for the alias lookup.
  g_autoptr(SecretService) service =
      secret_service_get_sync(static_cast<SecretServiceFlags>(SECRET_SERVICE_OPEN_SESSION |
                                                              SECRET_SERVICE_LOAD_COLLECTIONS),
                              nullptr, &error);
  ASSERT_NE(service, nullptr) << error->message;
  // LOAD_ITEMS is needed because secret_collection_get_items returns only items that are already
  // loaded.
  g_autoptr(SecretCollection) collection = secret_collection_for_alias_sync(
      service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_LOAD_ITEMS, nullptr, &error);
  ASSERT_NE(collection, nullptr) << (error ? error->message : "no default collection");

  g_autolist(SecretItem) items = secret_collection_get_items(collection);
  int ours = 0;
  for (GList* at = items; at != nullptr; at = at->next) {
    auto* item = SECRET_ITEM(at->data);
    g_autoptr(GHashTable) attributes = secret_item_get_attributes(item);
    const auto* service_attribute =
        static_cast<const char*>(g_hash_table_lookup(attributes, "service"));
    // The default collection may hold items of other applications. Those without a service
    // attribute give null here, which has to be ruled out before the comparison.
    if (service_attribute == nullptr || service_id != service_attribute) continue;
    ++ours;
    std::map<std::string, std::string> all;
    GHashTableIter iter;
    gpointer name = nullptr;
    gpointer value_text = nullptr;
    g_hash_table_iter_init(&iter, attributes);
    while (g_hash_table_iter_next(&iter, &name, &value_text))
      all[static_cast<const char*>(name)] = static_cast<const char*>(value_text);
    // Indexing with [] inserts an empty entry when the schema is absent, so the erase also removes
    // what this very check added. Any other schema name stays in the map and fails the comparison
    // below.
    if (all["xdg:schema"] == "org.freedesktop.Secret.Generic" || all["xdg:schema"].empty())
      all.erase("xdg:schema");
    const std::map<std::string, std::string> expected{
        {"service", service_id},
        {"username", "session"},
        {"target", "default"},
        {"application", std::string(velto::keyring_client_name)},
    };
    EXPECT_EQ(all, expected);
    // Loading a collection's items does not load their secrets, so without this step the value
    // would be null.
    ASSERT_TRUE(secret_item_load_secret_sync(item, nullptr, &error)) << error->message;
    g_autoptr(SecretValue) value = secret_item_get_secret(item);
    ASSERT_NE(value, nullptr);
    EXPECT_STREQ(secret_value_get_content_type(value), "text/plain");
  }
  // With no matching item the loop would check nothing and pass; the count rules that out and also
  // catches duplicates.
  EXPECT_EQ(ours, 1);
}

TEST_F(TokenStore, ReadsWhatAnotherClientStoredUnlessItIsNotUtf8) {
  struct Case {
    std::string secret;
    bool readable;
  };
  // \xff and \xfe never occur in UTF-8, and \xc3 needs a continuation byte where "(" follows. The
  // broken bytes come once after the prefix and once before it.
  const Case cases[] = {
      {prefix + "from-elsewhere", true},
      {prefix + "\xff\xfe", false},
      {"\xc3(" + prefix, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.secret);
    ASSERT_TRUE(token_clear().has_value());
    store_as_other_client(c.secret);

    const auto read = token_get();
    if (c.readable) {
      ASSERT_TRUE(read.has_value()) << read.error();
      EXPECT_EQ(read->value_or("(none)"), c.secret);
    } else {
      ASSERT_FALSE(read.has_value());
      EXPECT_FALSE(read.error().empty());
      // The error must say that reading failed without repeating the stored secret.
      EXPECT_EQ(read.error().find(c.secret), std::string::npos);
    }
  }
}

// An older version or another client may have left its own item under the same service, user
// and target: a write replaces it as well, so a later read cannot find the old token.
TEST_F(TokenStore, WriteReplacesAnItemThatAnotherClientLeft) {
  struct Case {
    std::vector<std::string> their_attributes;
  };
  // The first item has no application attribute and the second has a foreign value. A write that
  // looked for an item with all four of our attributes would match neither and leave two items
  // behind.
  const Case cases[] = {{{}}, {{"application", "another-client"}}};
  for (const auto& c : cases) {
    ASSERT_TRUE(token_clear().has_value());
    store_as_other_client(prefix + "theirs", c.their_attributes);
    ASSERT_TRUE(token_set(prefix + "ours").has_value());

    const auto items = items_shown_by_secret_tool();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].secret, prefix + "ours");
    EXPECT_EQ(items[0].attributes.at("application"), velto::keyring_client_name);
  }
}

// Several items under the same lookup attributes (other clients wrote beside ours): a read
// answers ours wherever the keyring lists it, and a delete removes them all.
TEST_F(TokenStore, ReadPrefersOurItemAndDeleteRemovesEveryItemUnderTheLookupAttributes) {
  constexpr int item_count = 5;
  // Covers ours as the first, middle and last of the five items written, numbered 0 to 4.
  for (const int ours_at : {0, 2, 4}) {
    SCOPED_TRACE(testing::Message() << "ours written as item " << ours_at);
    ASSERT_TRUE(token_clear().has_value());
    // Each foreign item gets its own application value, such as "another-client-1", which keeps
    // the items distinct; a store with identical attributes would replace the item before it. The
    // count after the loop confirms that all five exist.
    for (int i = 0; i < item_count; ++i) {
      if (i == ours_at)
        store_as_other_client(prefix + "ours",
                              {"application", std::string(velto::keyring_client_name)});
      else
        store_as_other_client(prefix + "theirs" + std::to_string(i),
                              {"application", "another-client-" + std::to_string(i)});
    }
    ASSERT_EQ(items_shown_by_secret_tool().size(), std::size_t{item_count});
    const auto read = token_get();
    ASSERT_TRUE(read.has_value()) << read.error();
    EXPECT_EQ(read->value_or("(none)"), prefix + "ours");

    const auto cleared = token_clear();
    ASSERT_TRUE(cleared.has_value()) << cleared.error();
    EXPECT_TRUE(items_shown_by_secret_tool().empty());
    const auto after = token_get();
    ASSERT_TRUE(after.has_value()) << after.error();
    EXPECT_FALSE(after->has_value());
  }
}

// Adds locking to the base fixture. Tests may leave the collection locked, as both ends unlock it.
class TokenStoreLockedKeyring : public TokenStore {
 protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the unlock prompt needs a display";
    // Must come before the base SetUp: clearing on a locked keyring would raise a prompt that
    // nobody answers.
    set_default_collection_locked(false);
    TokenStore::SetUp();
  }
  void TearDown() override {
    // Unlocks first for the same reason, and so that tests running afterwards find an unlocked
    // keyring.
    set_default_collection_locked(false);
    TokenStore::TearDown();
  }
};

// Each command on a locked keyring asks for the password. Answered, it does its work; dismissed,
// it fails and the keyring keeps what it had (a read fails rather than answering "no token").
TEST_F(TokenStoreLockedKeyring, CommandsUnlockThroughThePromptOrFailWhenItIsDismissed) {
  enum class Command { read, write, remove };
  struct Case {
    Command command;
    Answer answer;
  };
  auto name = [](Command command) {
    return command == Command::read ? "read" : command == Command::write ? "write" : "delete";
  };
  const Case cases[] = {
      {Command::read, Answer::password},   {Command::read, Answer::dismiss},
      {Command::write, Answer::password},  {Command::write, Answer::dismiss},
      {Command::remove, Answer::password}, {Command::remove, Answer::dismiss},
  };
  const std::string earlier = prefix + "earlier";
  const std::string later = prefix + "later";
  for (const auto& c : cases) {
    const bool answered = c.answer == Answer::password;
    SCOPED_TRACE(testing::Message()
                 << name(c.command) << (answered ? ", password given" : ", prompt dismissed"));
    set_default_collection_locked(false);
    ASSERT_TRUE(token_set(earlier).has_value());
    set_default_collection_locked(true);

    std::optional<std::string> failure;
    std::optional<std::string> read_value;
    int prompts_opened = 0;
    const PromptOpened count_prompt = [&prompts_opened] { ++prompts_opened; };
    {
      const PromptAnswerer answerer(c.answer);
      if (c.command == Command::read) {
        const auto read = token_get(count_prompt);
        if (read)
          read_value = read->value_or("(none)");
        else
          failure = read.error();
      } else {
        const auto done = c.command == Command::write ? token_set(later, count_prompt)
                                                      : token_clear(count_prompt);
        if (!done) failure = done.error();
      }
    }
    // The command said that it waits for the user, once, before the prompt's answer.
    EXPECT_EQ(prompts_opened, 1);
    EXPECT_EQ(failure.has_value(), !answered) << failure.value_or("");
    if (failure) {
      // A cancelled unlock says so, rather than looking like any other failure.
      EXPECT_TRUE(failure->starts_with(std::string(keyring_locked) + ": ")) << *failure;
      EXPECT_EQ(failure->find(earlier), std::string::npos);
      EXPECT_EQ(failure->find(later), std::string::npos);
    }
    if (c.command == Command::read && answered) {
      EXPECT_EQ(read_value.value_or(""), earlier);
    }

    // What the keyring holds now.
    set_default_collection_locked(false);
    const auto items = items_shown_by_secret_tool();
    std::vector<std::string> secrets;
    for (const auto& item : items) secrets.push_back(item.secret);
    const bool removed = c.command == Command::remove && answered;
    const bool replaced = c.command == Command::write && answered;
    const std::vector<std::string> expected =
        removed ? std::vector<std::string>{} : std::vector<std::string>{replaced ? later : earlier};
    EXPECT_EQ(secrets, expected);
  }
}

}  // namespace

// A locked keyring may hide its items until unlocked (KeePassXC's locked database lists none),
// so a read that finds nothing in a locked default collection asks for the unlock before it
// answers "no token". Dismissed, the read says the keyring stayed locked, not "signed out".
TEST_F(TokenStoreLockedKeyring, ReadFindingNothingInALockedCollectionUnlocksItFirst) {
  for (const Answer answer : {Answer::password, Answer::dismiss}) {
    const bool answered = answer == Answer::password;
    SCOPED_TRACE(answered ? "password given" : "prompt dismissed");
    set_default_collection_locked(false);
    ASSERT_TRUE(token_clear().has_value());
    set_default_collection_locked(true);
    int prompts_opened = 0;
    const PromptOpened count_prompt = [&prompts_opened] { ++prompts_opened; };
    std::expected<std::optional<std::string>, std::string> read;
    {
      const PromptAnswerer answerer(answer);
      read = token_get(count_prompt);
    }
    EXPECT_EQ(prompts_opened, 1);
    if (answered) {
      ASSERT_TRUE(read.has_value()) << read.error();
      EXPECT_FALSE(read->has_value());
      EXPECT_FALSE(default_collection_locked());
    } else {
      ASSERT_FALSE(read.has_value());
      EXPECT_TRUE(read.error().starts_with(std::string(keyring_locked) + ": ")) << read.error();
    }
  }
}
