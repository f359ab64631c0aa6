// The capability check and the compiled-in configuration of this build.
#include "shell/capability.h"

#include <gtest/gtest.h>

#include <map>

#include "build_settings.h"
#include "shell/url_scope.h"

namespace {

// The configuration all tests below read; they only look at it and never change it.
const shell::AppConfig& config = shell::app_config();

// Counts the permissions by service and compares the whole map, so an operation added or dropped
// anywhere fails the test, and so does a new service. A deliberate change has to update both the
// service's count and the total, which is the sum of the counts.
TEST(Configuration, AdmitsExactlyTheListedOperations) {
  std::map<std::string_view, int> per_service;
  ASSERT_EQ(config.capabilities.size(), 1u);
  for (auto& permission : config.capabilities[0].permissions) ++per_service[permission.service];
  std::map<std::string_view, int> expected = {
      {"app", 8},    {"autostart", 2}, {"background", 2}, {"event", 4},
      {"http", 5},   {"image", 5},     {"menu", 22},      {"notification", 1},
      {"opener", 1}, {"path", 9},      {"process", 1},    {"resources", 1},
      {"tray", 16},  {"updater", 4},   {"webview", 4},    {"window", 33}};
  EXPECT_EQ(per_service, expected);
  EXPECT_EQ(config.capabilities[0].permissions.size(), 118u);
}

TEST(Configuration, IdentityAndWindowAreCompiledIn) {
  EXPECT_EQ(config.identity.product_name, "Velto");
  EXPECT_EQ(config.identity.version, "0.2.3");
  EXPECT_EQ(config.identity.identifier, velto::build::app_identifier);
  EXPECT_EQ(config.identity.description, "Velto \xe2\x80\x94 tes serveurs de jeu sur ton PC");
  // 32 by 32 pixels at four bytes each make 4096 bytes. The check is fatal because the pixel
  // lookups below rely on that size.
  ASSERT_EQ(config.identity.icon_rgba.size(), 4096u);
  // Rows follow each other without padding: pixel (16, 20) starts at (20 * 32 + 16) * 4 = 2624.
  auto pixel = [](int x, int y) {
    auto* p = &config.identity.icon_rgba[(y * 32 + x) * 4];
    return std::array<int, 4>{p[0], p[1], p[2], p[3]};
  };
  EXPECT_EQ(pixel(0, 0), (std::array<int, 4>{0x77, 0x65, 0xff, 255}));  // the peri square
  EXPECT_EQ(pixel(16, 20), (std::array<int, 4>{255, 255, 255, 255}));   // the white mark
  ASSERT_EQ(config.windows.size(), 1u);
  auto& window = config.windows[0];
  EXPECT_EQ(window.label, "main");
  EXPECT_EQ(window.url, "index.html");
  EXPECT_EQ(window.title, "Velto");
  EXPECT_EQ(std::pair(window.width, window.height), std::pair(960, 620));
  EXPECT_TRUE(window.center && !window.resizable && !window.maximizable && !window.decorations &&
              !window.visible && !window.incognito);
  EXPECT_EQ(window.background_color.red, 8);
  EXPECT_EQ(window.background_color.blue, 11);
  ASSERT_EQ(config.updater.endpoints.size(), 1u);
  // The names in double braces are still unfilled in the configuration, so they are compared as
  // literal text.
  EXPECT_EQ(config.updater.endpoints[0],
            std::string(velto::build::service_site) +
                "/api/desktop/update/{{target}}/{{arch}}/{{bundle_type}}");
  EXPECT_EQ(config.updater.public_key.size(), 152u);
}

// Window and command must both match exactly. A capital letter, a trailing space, an empty service
// or operation, or a window label that merely begins with "main" is enough for a refusal.
TEST(CapabilityCheck, RefusesWhatTheListLacks) {
  struct Case {
    std::string_view window, command;
    bool admitted;
  };
  for (auto [window, command, admitted] : std::initializer_list<Case>{
           {"main", "plugin:app|version", true},
           {"main", "plugin:window|minimize", true},
           {"main", "plugin:window|start_dragging", true},
           {"main", "plugin:window|rest", true},
           {"main", "plugin:window|awake", true},
           {"other", "plugin:window|rest", false},
           {"main", "plugin:updater|check", true},
           {"main", "plugin:process|restart", true},
           {"main", "plugin:notification|notify", true},
           {"main", "plugin:autostart|enable", true},
           {"main", "plugin:autostart|disable", true},
           {"other", "plugin:notification|notify", false},
           {"other", "plugin:autostart|enable", false},
           {"main", "plugin:autostart|write", false},
           {"main", "plugin:background|set", true},
           {"main", "plugin:background|quit", true},
           {"other", "plugin:background|quit", false},
           {"main", "plugin:background|status_icon", false},
           {"main", "plugin:window|hide", false},
           {"main", "plugin:window|set_size", false},
           {"main", "plugin:process|exit", false},
           {"main", "plugin:global-shortcut|register", false},
           {"main", "plugin:global-shortcut|unregister_all", false},
           {"main", "plugin:App|version", false},
           {"main", "plugin:app|Version", false},
           {"main", "plugin:app|version ", false},
           {"main", "plugin:app", false},
           {"main", "plugin:|version", false},
           {"main", "plugin:app|", false},
           {"other", "plugin:app|version", false},
           {"main2", "plugin:app|version", false},
       }) {
    auto result = shell::admit_plugin_call(config.capabilities, window, command);
    EXPECT_EQ(result.has_value(), admitted) << window << " " << command;
    if (!admitted) {
      // The refusal repeats the command as it was sent and reads the same whether the window, the
      // service or the operation is at fault.
      EXPECT_EQ(result.error(), "Command " + std::string(command) + " not allowed by ACL");
    }
  }
}

// The check hands back the permission it matched, and with it the URL scope the service has to
// apply. Operations without a scope carry a null pointer, so a caller has to test it before use.
TEST(CapabilityCheck, ScopedOperationsCarryTheirScope) {
  auto fetch = shell::admit_plugin_call(config.capabilities, "main", "plugin:http|fetch");
  auto open = shell::admit_plugin_call(config.capabilities, "main", "plugin:opener|open_url");
  auto version = shell::admit_plugin_call(config.capabilities, "main", "plugin:app|version");
  ASSERT_TRUE(fetch && open && version);
  ASSERT_NE((*fetch)->scope, nullptr);
  ASSERT_NE((*open)->scope, nullptr);
  EXPECT_EQ((*version)->scope, nullptr);
  std::string site(velto::build::service_site);
  EXPECT_TRUE(shell::url_in_scope(*(*fetch)->scope, site + "/api/desktop/servers"));
  // The scopes belong to the operation: the login page is outside the one for fetch, but inside
  // the one for open_url below.
  EXPECT_FALSE(shell::url_in_scope(*(*fetch)->scope, site + "/login"));
  // The path alone would be in scope; the other host is what excludes it.
  EXPECT_FALSE(shell::url_in_scope(*(*fetch)->scope, "https://example.org/api/desktop/servers"));
  EXPECT_TRUE(shell::url_in_scope(*(*fetch)->scope, "http://localhost:3000/api/desktop/me"));
  EXPECT_TRUE(shell::url_in_scope(*(*open)->scope, site + "/login?next=%2Fdashboard"));
  EXPECT_TRUE(shell::url_in_scope(*(*open)->scope, "http://localhost:3000/"));
  EXPECT_FALSE(shell::url_in_scope(*(*open)->scope, "https://example.org/login"));
}

// Two kinds of command share one entry point. Names starting with "plugin:" go through the
// permission list, while other names must be in the host's own list and come from one of its
// windows. The two refusals differ in their text: "not allowed by ACL" for the first kind, "not
// found" for the second.
TEST(CapabilityCheck, HostCommandsAreAdmittedOnlyForTheirWindows) {
  constexpr std::string_view names[] = {"token_get", "window_toggle"};
  constexpr std::string_view windows[] = {"main"};
  // The second member pairs the host's command names with the window labels that may call them.
  const shell::AccessTable table{config.capabilities, {names, windows}};
  struct Case {
    std::string_view window, command, refusal;  // empty refusal: admitted
  };
  // A known command from the wrong window reads just like an unknown one. The refusal for
  // "token_get " has two spaces in a row because the name is repeated with its own trailing space.
  for (auto [window, command, refusal] : std::initializer_list<Case>{
           {"main", "token_get", ""},
           {"main", "window_toggle", ""},
           {"settings", "token_get", "Command token_get not found"},
           {"main2", "window_toggle", "Command window_toggle not found"},
           {"main", "token_set", "Command token_set not found"},
           {"main", "Token_get", "Command Token_get not found"},
           {"main", "token_get ", "Command token_get  not found"},
           {"main", "plugin:token_get", "Command plugin:token_get not allowed by ACL"},
           {"main", "plugin:window|hide", "Command plugin:window|hide not allowed by ACL"},
           {"other", "plugin:app|version", "Command plugin:app|version not allowed by ACL"},
       }) {
    auto result = shell::admit_call(table, window, command);
    if (refusal.empty()) {
      ASSERT_TRUE(result) << window << " " << command << ": " << result.error();
      // An admitted host command has neither a service part nor a permission, which is how a
      // caller tells it from a service operation.
      EXPECT_FALSE(result->service_call) << command;
      EXPECT_EQ(result->permission, nullptr) << command;
    } else {
      ASSERT_FALSE(result) << window << " " << command;
      EXPECT_EQ(result.error(), refusal);
    }
  }
  // A service operation comes back with its service, operation and permission (and scope).
  auto fetch = shell::admit_call(table, "main", "plugin:http|fetch");
  ASSERT_TRUE(fetch);
  ASSERT_TRUE(fetch->service_call);
  EXPECT_EQ(fetch->service_call->service, "http");
  EXPECT_EQ(fetch->service_call->operation, "fetch");
  ASSERT_NE(fetch->permission, nullptr);
  EXPECT_NE(fetch->permission->scope, nullptr);
}

// The pattern has to cover the whole text, and case counts. A star stands for any run of
// characters, even none; a question mark stands for exactly one.
TEST(Glob, MatchesStarsAndSingleCharacters) {
  struct Case {
    std::string_view pattern, text;
    bool matches;
  };
  // In "xaxb" the stars of "*a*b" take one x each. "xaxbx" fails because nothing in the pattern
  // covers the last x, and "m?in" fails on "min" because the question mark uses up the i. The last
  // text holds no b, so a matcher that retried every star against every position would try a great
  // many splits before giving up.
  for (auto [pattern, text, matches] : std::initializer_list<Case>{
           {"main", "main", true},
           {"main", "Main", false},
           {"main", "main2", false},
           {"main*", "main2", true},
           {"*", "", true},
           {"m?in", "main", true},
           {"m?in", "min", false},
           {"*a*b", "xaxb", true},
           {"*a*b", "xaxbx", false},
           {std::string_view("a*a*a*a*a*a*a*b"),
            std::string_view("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"), false},
       })
    EXPECT_EQ(shell::glob_match(pattern, text), matches) << pattern << " ~ " << text;
}

}  // namespace
