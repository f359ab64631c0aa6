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

namespace {

using velto::token_clear;
using velto::token_get;
using velto::token_set;

const std::string service_id{velto::build::app_identifier};
const std::string prefix{velto::build::token_prefix};

struct CommandOutput {
  bool ok = false;
  std::string out;
  std::string err;
};

// Runs a program with the given bytes on its standard input.
CommandOutput run(const std::vector<std::string>& argv, const std::string& input = {}) {
  std::vector<const char*> args;
  for (const auto& arg : argv) args.push_back(arg.c_str());
  args.push_back(nullptr);
  g_autoptr(GError) error = nullptr;
  g_autoptr(GSubprocess) process = g_subprocess_newv(
      args.data(),
      static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDIN_PIPE | G_SUBPROCESS_FLAGS_STDOUT_PIPE |
                                    G_SUBPROCESS_FLAGS_STDERR_PIPE),
      &error);
  if (process == nullptr) return {false, {}, error->message};
  g_autoptr(GBytes) stdin_bytes = g_bytes_new(input.data(), input.size());
  g_autoptr(GBytes) stdout_bytes = nullptr;
  g_autoptr(GBytes) stderr_bytes = nullptr;
  if (!g_subprocess_communicate(process, stdin_bytes, nullptr, &stdout_bytes, &stderr_bytes,
                                &error))
    return {false, {}, error->message};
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
  const auto shown = run({"secret-tool", "search", "--all", "--unlock", "service", service_id,
                          "username", "session", "target", "default"});
  std::vector<ShownItem> items;
  std::istringstream out(shown.out);
  for (std::string line; std::getline(out, line);) {
    if (line.starts_with("[")) items.emplace_back();
    if (items.empty()) continue;
    if (line.starts_with("label = ")) items.back().label = line.substr(8);
    if (line.starts_with("secret = ")) items.back().secret = line.substr(9);
  }
  std::istringstream err(shown.err);
  std::size_t index = 0;
  for (std::string line; std::getline(err, line);) {
    if (!line.starts_with("attribute.")) continue;
    const auto equals = line.find(" = ");
    const std::string name = line.substr(10, equals - 10);
    if (index < items.size() && items[index].attributes.contains(name)) ++index;
    if (index < items.size()) items[index].attributes[name] = line.substr(equals + 3);
  }
  return items;
}

// Stores an item the way another keyring client would, with attributes of its choosing.
void store_as_other_client(const std::string& secret,
                           const std::vector<std::string>& extra_attributes = {}) {
  std::vector<std::string> argv{"secret-tool", "store",    "--label=written by another client",
                                "service",     service_id, "username",
                                "session",     "target",   "default"};
  argv.insert(argv.end(), extra_attributes.begin(), extra_attributes.end());
  const auto stored = run(argv, secret);
  ASSERT_TRUE(stored.ok) << stored.err;
}

class TokenStore : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr)
        << "run inside scripts/with-desktop.sh, which provides the Secret Service";
    const auto cleared = token_clear();
    ASSERT_TRUE(cleared.has_value()) << cleared.error();
  }
  void TearDown() override { (void)token_clear(); }
};

TEST(TokenFormat, AcceptsAtMost120BytesBehindTheCaseSensitivePrefix) {
  struct Case {
    std::string token;
    bool well_formed;
  };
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
  for (const auto& c : cases) EXPECT_EQ(velto::is_utf8_text(c.bytes), c.text) << c.bytes.size();
}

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
  const std::string earlier = prefix + "earlier";
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.token.size() << " bytes: " << c.token);
    ASSERT_TRUE(token_set(earlier).has_value());

    const auto set = token_set(c.token);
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

TEST_F(TokenStore, ReadAndDeleteAfterDeleteAnswerNothing) {
  const auto empty = token_get();
  ASSERT_TRUE(empty.has_value()) << empty.error();
  EXPECT_FALSE(empty->has_value());

  ASSERT_TRUE(token_set(prefix + "session").has_value());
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
  EXPECT_EQ(items[0].attributes, expected);
  EXPECT_EQ(items[0].label, "session@" + service_id + ":default (" +
                                std::string(velto::keyring_client_name) + " " +
                                std::string(velto::build::version) + ")");
}

// secret-tool hides attributes such as "xdg:schema"; the item's own property shows them all.
TEST_F(TokenStore, ItemIsPlainTextInTheDefaultCollectionWithOnlyItsFourAttributes) {
  ASSERT_TRUE(token_set(prefix + "where").has_value());

  g_autoptr(GError) error = nullptr;
  g_autoptr(SecretService) service =
      secret_service_get_sync(static_cast<SecretServiceFlags>(SECRET_SERVICE_OPEN_SESSION |
                                                              SECRET_SERVICE_LOAD_COLLECTIONS),
                              nullptr, &error);
  ASSERT_NE(service, nullptr) << error->message;
  g_autoptr(SecretCollection) collection = secret_collection_for_alias_sync(
      service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_LOAD_ITEMS, nullptr, &error);
  ASSERT_NE(collection, nullptr) << (error ? error->message : "no default collection");

  GList* items = secret_collection_get_items(collection);
  int ours = 0;
  for (GList* at = items; at != nullptr; at = at->next) {
    auto* item = SECRET_ITEM(at->data);
    g_autoptr(GHashTable) attributes = secret_item_get_attributes(item);
    const auto* service_attribute =
        static_cast<const char*>(g_hash_table_lookup(attributes, "service"));
    if (service_attribute == nullptr || service_id != service_attribute) continue;
    ++ours;
    std::map<std::string, std::string> all;
    GHashTableIter iter;
    gpointer name = nullptr;
    gpointer value_text = nullptr;
    g_hash_table_iter_init(&iter, attributes);
    while (g_hash_table_iter_next(&iter, &name, &value_text))
      all[static_cast<const char*>(name)] = static_cast<const char*>(value_text);
    const std::map<std::string, std::string> expected{
        {"service", service_id},
        {"username", "session"},
        {"target", "default"},
        {"application", std::string(velto::keyring_client_name)},
    };
    EXPECT_EQ(all, expected);
    ASSERT_TRUE(secret_item_load_secret_sync(item, nullptr, &error)) << error->message;
    g_autoptr(SecretValue) value = secret_item_get_secret(item);
    ASSERT_NE(value, nullptr);
    EXPECT_STREQ(secret_value_get_content_type(value), "text/plain");
  }
  g_list_free_full(items, g_object_unref);
  EXPECT_EQ(ours, 1);
}

TEST_F(TokenStore, ReadsWhatAnotherClientStoredUnlessItIsNotUtf8) {
  struct Case {
    std::string secret;
    bool readable;
  };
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
      EXPECT_EQ(read.error().find(c.secret), std::string::npos);
    }
  }
}

TEST_F(TokenStore, DeleteRemovesEveryItemUnderTheLookupAttributes) {
  ASSERT_TRUE(token_set(prefix + "ours").has_value());
  store_as_other_client(prefix + "theirs", {"application", "another-client"});
  ASSERT_EQ(items_shown_by_secret_tool().size(), 2u);

  const auto cleared = token_clear();
  ASSERT_TRUE(cleared.has_value()) << cleared.error();
  EXPECT_TRUE(items_shown_by_secret_tool().empty());
  const auto read = token_get();
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_FALSE(read->has_value());
}

}  // namespace
