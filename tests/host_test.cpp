// The host command dispatch and the shell's capability refusals, through the same road a page
// call takes (Application::dispatch), against the real keyring of the test session. Token
// commands answer from the event loop once the keyring has answered: the calls below run the
// loop until their answers are in.
#include "host.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <future>
#include <optional>
#include <string>

#include "shell/main_thread.h"
#include "shell/services.h"
#include "token_store.h"

namespace {

class HostDispatch : public testing::Test {
 protected:
  void SetUp() override {
    shell::set_main_thread();
    // The app service is the only one added, and later tests depend on that: admitted menu, tray
    // and http calls answer "not found", and f3_everywhere answers false.
    ASSERT_TRUE(app_.add_service(shell::make_app_service("appimage")));
    app_.set_command_handler(
        velto::host_commands(),
        [this](shell::Application& app, const shell::Call& call, shell::Reply& reply) {
          return velto::handle_host_command(app, state_, call, reply);
        });
  }

  shell::CallResult call(std::string command, nlohmann::json args = nlohmann::json::object(),
                         std::string window = "main") {
    // Filled by the reply callback, which holds it by reference. The function returns only once it
    // is set, so the reference stays valid; a call that is never answered would keep the loop
    // waiting.
    std::optional<shell::CallResult> answer;
    shell::Call page_call;
    page_call.command = std::move(command);
    page_call.args = std::move(args);
    page_call.window_label = std::move(window);
    app_.dispatch(std::move(page_call),
                  [&](shell::CallResult result) { answer = std::move(result); });
    while (!answer) g_main_context_iteration(nullptr, TRUE);
    return *answer;
  }

  // Sends every call at once, then runs the loop until all are answered; the answers in the
  // order they arrived, with the index of the call each answers.
  std::vector<std::pair<std::size_t, shell::CallResult>> call_together(
      std::vector<std::pair<std::string, nlohmann::json>> calls) {
    std::vector<std::pair<std::size_t, shell::CallResult>> answers;
    for (std::size_t index = 0; index < calls.size(); ++index) {
      shell::Call page_call;
      page_call.command = calls[index].first;
      page_call.args = calls[index].second;
      page_call.window_label = "main";
      // index is captured by value because a reply may arrive after the loop has moved on. answers
      // can be captured by reference, since the function waits for the replies before it returns.
      app_.dispatch(std::move(page_call), [&answers, index](shell::CallResult result) {
        answers.emplace_back(index, std::move(result));
      });
    }
    while (answers.size() < calls.size()) g_main_context_iteration(nullptr, TRUE);
    return answers;
  }

  shell::Application app_{shell::app_config(), shell::embedded_assets(), velto::page_names};
  velto::HostState state_;
};

TEST_F(HostDispatch, CommandNamesMatchByteForByte) {
  for (std::string name :
       {"Token_get", "TOKEN_GET", "token-get", "token_get ", " token_get", "token_ge", "token_gets",
        "window-toggle", "F3_everywhere", "f3_everywhere\n", "f3_Trigger", "f3_trigger ",
        "desktop_name", "Desktop_names"}) {
    auto result = call(name);
    ASSERT_FALSE(result) << name;
    EXPECT_EQ(result.error(), "Command " + name + " not found");
  }
}

TEST_F(HostDispatch, OnlyTheMainWindowCallsTheProgramsCommands) {
  for (std::string name :
       {"token_get", "window_toggle", "f3_everywhere", "f3_trigger", "desktop_names"}) {
    auto result = call(name, nlohmann::json::object(), "settings");
    ASSERT_FALSE(result) << name;
    EXPECT_EQ(result.error(), "Command " + name + " not found");
  }
  auto refused = call("plugin:app|version", nlohmann::json::object(), "settings");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Command plugin:app|version not allowed by ACL");
}

TEST_F(HostDispatch, TokenCommandsReachTheKeyring) {
  // Removes whatever an earlier test or run left in the keyring, so that the next read must give
  // null.
  ASSERT_TRUE(call("token_clear"));
  EXPECT_EQ(call("token_get"), nlohmann::json(nullptr));
  EXPECT_EQ(call("token_clear"), nlohmann::json(nullptr));  // nothing stored: still null
  ASSERT_EQ(call("token_set", {{"token", "vlt_dispatch"}, {"unused", 1}}), nlohmann::json(nullptr));
  EXPECT_EQ(call("token_get"), nlohmann::json("vlt_dispatch"));

  // The argument error comes before any token code: the stored token stays.
  for (auto args : {nlohmann::json::object(), nlohmann::json{{"token", 42}},
                    nlohmann::json{{"token", nullptr}}, nlohmann::json{{"Token", "vlt_other"}}}) {
    auto result = call("token_set", args);
    ASSERT_FALSE(result) << args;
    EXPECT_EQ(result.error(), "invalid args `token` for command `token_set`: expected a string");
  }
  // This value is a string, so it passes the argument check and is refused as a token instead,
  // with a different message. The token stored before stays in this case too.
  auto invalid = call("token_set", {{"token", "not-a-token"}});
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error(), "invalid token");
  EXPECT_EQ(call("token_get"), nlohmann::json("vlt_dispatch"));
  EXPECT_EQ(call("token_clear"), nlohmann::json(nullptr));
  EXPECT_EQ(call("token_get"), nlohmann::json(nullptr));
}

TEST_F(HostDispatch, TokenCommandsInFlightAnswerInTheOrderTheyWereSent) {
  auto answers = call_together({{"token_set", {{"token", "vlt_first"}}},
                                {"token_set", {{"token", "vlt_second"}}},
                                {"token_get", nlohmann::json::object()},
                                {"plugin:app|name", nlohmann::json::object()},
                                {"token_clear", nlohmann::json::object()},
                                {"token_get", nlohmann::json::object()}});
  ASSERT_EQ(answers.size(), 6u);
  // The app service does not wait for the keyring: it answers first.
  EXPECT_EQ(answers[0].first, 3u);
  EXPECT_EQ(answers[0].second, nlohmann::json("Velto"));
  // The keyring's answers keep the order of the calls, each seeing the one before.
  std::vector<std::size_t> keyring_order;
  for (auto& [index, result] : answers)
    if (index != 3) keyring_order.push_back(index);
  EXPECT_EQ(keyring_order, (std::vector<std::size_t>{0, 1, 2, 4, 5}));
  // Finds an answer by the index of its call, since arrival order differs from sending order. An
  // index without an answer gives an error value, which fails the comparison.
  auto answer_to = [&](std::size_t index) {
    for (auto& [answered, result] : answers)
      if (answered == index) return result;
    return shell::CallResult(std::unexpected(std::string("no answer")));
  };
  EXPECT_EQ(answer_to(0), nlohmann::json(nullptr));
  EXPECT_EQ(answer_to(1), nlohmann::json(nullptr));
  // Calls 0 and 1 both store a token before call 2 reads, so the read must give the second one.
  // Call 4 then clears it, and call 5 reads null.
  EXPECT_EQ(answer_to(2), nlohmann::json("vlt_second"));
  EXPECT_EQ(answer_to(4), nlohmann::json(nullptr));
  EXPECT_EQ(answer_to(5), nlohmann::json(nullptr));
}

// Set-up reads the token before the page asks (EarlyTokenRead). Here that read answers a marker
// the keyring never holds, so each answer tells where it came from.
TEST_F(HostDispatch, TheFirstTokenReadTakesTheEarlyAnswerUnlessAWriteOrDeleteCameFirst) {
  const auto early_read = [this] {
    state_.early_token = std::make_unique<velto::EarlyTokenRead>(
        *state_.keyring,
        [](const velto::PromptOpened&) { return shell::CallResult(nlohmann::json("vlt_early")); });
  };
  ASSERT_EQ(call("token_set", {{"token", "vlt_stored"}}), nlohmann::json(nullptr));
  early_read();
  EXPECT_EQ(call("token_get"), nlohmann::json("vlt_early"));
  EXPECT_EQ(call("token_get"), nlohmann::json("vlt_stored"));  // taken once

  early_read();
  ASSERT_EQ(call("token_set", {{"token", "vlt_written"}}), nlohmann::json(nullptr));
  EXPECT_EQ(call("token_get"), nlohmann::json("vlt_written"));

  early_read();
  ASSERT_EQ(call("token_clear"), nlohmann::json(nullptr));
  EXPECT_EQ(call("token_get"), nlohmann::json(nullptr));
}

// The interface's document is the one drawn signed out only while the early read's "no token"
// still holds: not while the read runs, not for a token or a failure, not once the page took the
// answer or the token was written or deleted; every other path gets what it names.
TEST_F(HostDispatch, TheSignedOutDocumentIsServedOnlyWhileTheKeyringIsKnownToHoldNoToken) {
  const auto settle = [this] {
    bool done = false;
    state_.keyring->submit([&done] { shell::post_to_main_thread([&done] { done = true; }); });
    while (!done) g_main_context_iteration(nullptr, TRUE);
  };
  const auto early_read = [&](shell::CallResult answer) {
    state_.early_token = std::make_unique<velto::EarlyTokenRead>(
        *state_.keyring, [answer](const velto::PromptOpened&) { return answer; });
    settle();
  };
  const std::optional<std::string> signed_out = std::string(velto::signed_out_document);
  const auto interface_document = [this] { return velto::document_for("", state_); };

  EXPECT_EQ(interface_document(), std::nullopt) << "no early read";

  early_read(nlohmann::json(nullptr));
  EXPECT_EQ(interface_document(), signed_out);
  EXPECT_EQ(velto::document_for("/index.html", state_), signed_out);
  for (const char* path : {"/rest.html", "/assets/index-x.js", "/index.htm", "/servers"})
    EXPECT_EQ(velto::document_for(path, state_), std::nullopt) << path;

  early_read(nlohmann::json("vlt_early"));
  EXPECT_EQ(interface_document(), std::nullopt) << "a token";
  early_read(std::unexpected(std::string("keyring-locked: the keyring stayed locked")));
  EXPECT_EQ(interface_document(), std::nullopt) << "a failure";

  early_read(nlohmann::json(nullptr));
  EXPECT_EQ(call("token_get"), nlohmann::json(nullptr));
  EXPECT_EQ(interface_document(), std::nullopt) << "taken by a page";

  early_read(nlohmann::json(nullptr));
  ASSERT_EQ(call("token_clear"), nlohmann::json(nullptr));
  EXPECT_EQ(interface_document(), std::nullopt) << "after a delete";

  std::promise<void> release;
  auto released = release.get_future().share();
  state_.early_token = std::make_unique<velto::EarlyTokenRead>(
      *state_.keyring, [released](const velto::PromptOpened&) {
        released.wait();
        return shell::CallResult(nlohmann::json(nullptr));
      });
  EXPECT_EQ(interface_document(), std::nullopt) << "still reading";
  release.set_value();
  settle();
  EXPECT_EQ(interface_document(), signed_out);
}

TEST_F(HostDispatch, F3IsNotEverywhereWithoutTheShortcutService) {
  EXPECT_EQ(call("f3_everywhere"), nlohmann::json(false));
  EXPECT_EQ(call("f3_trigger"), nlohmann::json(nullptr));
}

// The page tells how to bind the toggle on the running desktop from these names.
TEST_F(HostDispatch, DesktopNamesComeFromTheSessionsListAtEachCall) {
  const char* kept = g_getenv("XDG_CURRENT_DESKTOP");
  std::optional<std::string> saved = kept ? std::optional<std::string>(kept) : std::nullopt;
  struct Case {
    std::optional<std::string> variable;
    nlohmann::json names;
  };
  const Case cases[] = {
      {std::nullopt, nlohmann::json::array()},
      {"", nlohmann::json::array()},
      {"KDE", {"KDE"}},
      {"ubuntu:GNOME", {"ubuntu", "GNOME"}},
      {"::XFCE:", {"XFCE"}},
      {"Hyprland:\xff\xfe:" + std::string(65, 'x'), {"Hyprland"}},
  };
  for (const auto& [variable, names] : cases) {
    SCOPED_TRACE(variable.value_or("(unset)"));
    if (variable)
      g_setenv("XDG_CURRENT_DESKTOP", variable->c_str(), TRUE);
    else
      g_unsetenv("XDG_CURRENT_DESKTOP");
    EXPECT_EQ(call("desktop_names"), names);
  }
  if (saved)
    g_setenv("XDG_CURRENT_DESKTOP", saved->c_str(), TRUE);
  else
    g_unsetenv("XDG_CURRENT_DESKTOP");
}

TEST_F(HostDispatch, ServiceCallsPassTheCapabilityCheck) {
  EXPECT_EQ(call("plugin:app|version"), nlohmann::json("0.2.3"));
  EXPECT_EQ(call("plugin:app|name"), nlohmann::json("Velto"));
  EXPECT_EQ(call("plugin:app|identifier"),
            nlohmann::json(std::string(shell::app_config().identity.identifier)));
  struct Case {
    std::string command, error;
  };
  // The capability check comes before the service lookup. plugin:nothing|at_all is stopped by the
  // check and gets the ACL text although no such service was added; plugin:menu|new passes the
  // check and fails the lookup, because the fixture adds no menu service.
  for (auto& [command, error] : std::vector<Case>{
           {"plugin:window|hide", "Command plugin:window|hide not allowed by ACL"},
           {"plugin:global-shortcut|register",
            "Command plugin:global-shortcut|register not allowed by ACL"},
           {"plugin:process|exit", "Command plugin:process|exit not allowed by ACL"},
           {"plugin:nothing|at_all", "Command plugin:nothing|at_all not allowed by ACL"},
           {"plugin:menu|new", "plugin menu not found"},
           {"plugin:tray|new", "plugin tray not found"},
           {"plugin:http|fetch", "plugin http not found"},
       }) {
    auto result = call(command);
    ASSERT_FALSE(result) << command;
    EXPECT_EQ(result.error(), error);
  }
}

// "--hidden" counts as a whole argument after the program path; a program file of that name
// does not.
TEST(HiddenStart, IsAskedByTheWholeArgument) {
  struct Case {
    std::vector<std::string> arguments;
    bool hidden;
  };
  // The last two rows are the edges: a lone --hidden is the program path and does not count, and
  // an empty list has not even a path, so it must give false without an element being read.
  for (auto& [arguments, hidden] : std::initializer_list<Case>{
           {{"velto-desktop"}, false},
           {{"velto-desktop", "--hidden"}, true},
           {{"velto-desktop", "--automation", "--hidden"}, true},
           {{"velto-desktop", "--Hidden"}, false},
           {{"velto-desktop", "--hidden=1"}, false},
           {{"velto-desktop", "--hidden "}, false},
           {{"--hidden"}, false},
           {{}, false},
       }) {
    EXPECT_EQ(velto::started_hidden(arguments), hidden) << testing::PrintToString(arguments);
  }
}

// The program answers --version and --help itself, before GTK starts: without a display, and
// with nothing on standard error. Any other argument is a plain start, which without a display
// fails with the start-up error (second launches pass arguments such as --toggle this way).
TEST(ProgramOptions, VersionAndHelpAnswerWithoutADisplay) {
  const std::string version = "velto-desktop " + std::string(shell::app_config().identity.version);
  struct Case {
    std::vector<std::string> arguments;
    int status;
    std::vector<std::string> printed;  // each must appear on standard output
    bool starts;                       // the start-up error on standard error
  };
  for (auto& [arguments, status, printed, starts] : std::initializer_list<Case>{
           {{"--version"}, 0, {version + "\n"}, false},
           {{"--help"}, 0, {"--toggle", "--hidden", "--version", "--help"}, false},
           {{"--hidden", "--version"}, 0, {version + "\n"}, false},
           {{"--bogus"}, 1, {}, true},
           {{"--Version"}, 1, {}, true},
           {{"--toggle"}, 1, {}, true},
       }) {
    std::vector<const char*> argv{VELTO_PROGRAM};
    for (auto& argument : arguments) argv.push_back(argument.c_str());
    argv.push_back(nullptr);
    // No DISPLAY, no WAYLAND_DISPLAY, no session bus.
    const char* envp[] = {"HOME=/nonexistent", "PATH=/usr/bin:/bin", nullptr};
    g_autofree char* out = nullptr;
    g_autofree char* err = nullptr;
    int wait_status = 0;
    g_autoptr(GError) error = nullptr;
    ASSERT_TRUE(g_spawn_sync(nullptr, const_cast<char**>(argv.data()), const_cast<char**>(envp),
                             G_SPAWN_DEFAULT, nullptr, nullptr, &out, &err, &wait_status, &error))
        << error->message;
    auto name = testing::PrintToString(arguments);
    ASSERT_TRUE(WIFEXITED(wait_status)) << name;
    EXPECT_EQ(WEXITSTATUS(wait_status), status) << name << ": " << err;
    std::string output = out;
    for (auto& text : printed) EXPECT_NE(output.find(text), std::string::npos) << name << output;
    if (status == 0 && printed.size() == 1) {
      EXPECT_EQ(output, printed[0]) << name;
    }
    if (starts) {
      EXPECT_EQ(output, "") << name;
      EXPECT_NE(std::string(err).find("error while running Velto"), std::string::npos) << name;
    } else {
      EXPECT_STREQ(err, "") << name;
    }
  }
}

}  // namespace
