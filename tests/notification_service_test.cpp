// The notification service against the stand-in notification server (tests/e2e/
// notification_server.py) on the test session's bus: replacement by tag, closed notifications,
// markup, a server that comes later, and activations.
#include "shell/notification_service.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "interface_names.h"
#include "shell/application.h"
#include "shell/main_thread.h"
#include "shell/owned.h"

namespace {

using nlohmann::json;

// The stand-in, started with the capabilities it announces; its record of calls is read line by
// line from its output.
class StandInServer {
 public:
  explicit StandInServer(const std::string& capabilities) {
    std::string flag = "--capabilities=" + capabilities;
    g_autoptr(GError) error = nullptr;
    process_ = shell::adopt(g_subprocess_new(
        static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDIN_PIPE |
                                      G_SUBPROCESS_FLAGS_STDOUT_PIPE),
        &error, "/usr/bin/python3", VELTO_NOTIFICATION_SERVER, flag.c_str(), nullptr));
    if (!process_) {
      ADD_FAILURE() << error->message;
      return;
    }
    lines_ = shell::adopt(g_data_input_stream_new(g_subprocess_get_stdout_pipe(process_.get())));
    while (auto line = next_line())
      if (*line == "ready") return;
    ADD_FAILURE() << "the stand-in did not start";
  }
  ~StandInServer() {
    if (!process_) return;
    g_output_stream_close(g_subprocess_get_stdin_pipe(process_.get()), nullptr, nullptr);
    g_subprocess_wait(process_.get(), nullptr, nullptr);
  }

  // The next call the server recorded.
  json next_call() {
    while (auto line = next_line()) {
      auto record = json::parse(*line, nullptr, false);
      if (record.is_object() && record.contains("call")) return record;
    }
    ADD_FAILURE() << "the stand-in ended";
    return json();
  }
  json next_call(const std::string& name) {
    for (;;) {
      auto record = next_call();
      if (record.is_null() || record["call"] == name) return record;
    }
  }

  // Sends a command and waits until the server has carried it out.
  void command(const std::string& text) {
    std::string line = text + "\n";
    g_output_stream_write_all(g_subprocess_get_stdin_pipe(process_.get()), line.data(), line.size(),
                              nullptr, nullptr, nullptr);
    g_output_stream_flush(g_subprocess_get_stdin_pipe(process_.get()), nullptr, nullptr);
    std::string done = json{{"done", text}}.dump();
    while (auto answer = next_line())
      if (*answer == done) return;
    ADD_FAILURE() << "the stand-in did not carry out " << text;
  }

 private:
  std::optional<std::string> next_line() {
    if (!lines_) return std::nullopt;
    g_autofree char* line =
        g_data_input_stream_read_line_utf8(lines_.get(), nullptr, nullptr, nullptr);
    if (line == nullptr) return std::nullopt;
    return std::string(line);
  }

  shell::Owned<GSubprocess> process_;
  shell::Owned<GDataInputStream> lines_;
};

class NotificationService : public testing::Test {
 protected:
  void SetUp() override {
    shell::set_main_thread();
    const auto& identity = shell::app_config().identity;
    ASSERT_TRUE(app_.add_service(shell::make_notification_service(
        {"Velto",
         "gg.velto.test",
         "gg.velto.test",
         {identity.icon_rgba, identity.icon_width, identity.icon_height}},
        [this](const std::string& tag) { activated_.push_back(tag); })));
  }

  shell::CallResult notify(const std::string& title, const std::string& body,
                           const std::string& tag, std::optional<json> action = std::nullopt) {
    std::optional<shell::CallResult> answer;
    shell::Call call;
    call.command = "plugin:notification|notify";
    call.args = {{"title", title}, {"body", body}, {"tag", tag}};
    if (action) call.args["action"] = *action;
    call.window_label = "main";
    app_.dispatch(call, [&](shell::CallResult result) { answer = std::move(result); });
    run_until([&] { return answer.has_value(); });
    return answer.value_or(std::unexpected(std::string("no answer")));
  }

  // Runs the event loop until `done` holds; a safety deadline keeps a lost answer from hanging
  // the suite.
  template <class Done>
  void run_until(Done done) {
    bool expired = false;
    guint deadline = g_timeout_add_seconds(
        30, [](gpointer flag) { return *static_cast<bool*>(flag) = true, G_SOURCE_REMOVE; },
        &expired);
    while (!done() && !expired) g_main_context_iteration(nullptr, TRUE);
    if (!expired) g_source_remove(deadline);
    EXPECT_FALSE(expired) << "nothing came";
  }

  shell::Application app_{shell::app_config(), shell::embedded_assets(), velto::page_names};
  std::vector<std::string> activated_;
};

TEST_F(NotificationService, ReplacesByTagUntilTheUserClosesTheNotification) {
  StandInServer server("actions,body");
  ASSERT_TRUE(notify("Ton serveur A est en ligne", "1.2.3.4:1 <b>&", "server:a"));
  auto first = server.next_call("Notify");
  EXPECT_EQ(first["args"][1], 0);
  // Without markup support the body goes as it is.
  EXPECT_EQ(first["args"][4], "1.2.3.4:1 <b>&");
  ASSERT_TRUE(notify("Nouveau serveur : B", "", "server:b"));
  EXPECT_EQ(server.next_call("Notify")["args"][1], 0);
  ASSERT_TRUE(notify("Ton serveur A est arr\xc3\xaat\xc3\xa9", "Arr\xc3\xaat\xc3\xa9", "server:a"));
  EXPECT_EQ(server.next_call("Notify")["args"][1], 1);

  // Closed by the user: the next one about A is a new notification. The call about B makes sure
  // the closing has arrived before.
  server.command("close 1");
  ASSERT_TRUE(notify("B", "", "server:b"));
  EXPECT_EQ(server.next_call("Notify")["args"][1], 2);
  ASSERT_TRUE(notify("A", "", "server:a"));
  EXPECT_EQ(server.next_call("Notify")["args"][1], 0);
}

TEST_F(NotificationService, EscapesTheBodyForAServerThatReadsMarkup) {
  StandInServer server("actions,body,body-markup");
  ASSERT_TRUE(notify("<i>A</i>", "<b>&amp;", "server:a"));
  auto sent = server.next_call("Notify");
  EXPECT_EQ(sent["args"][3], "<i>A</i>");  // the title is never markup
  EXPECT_EQ(sent["args"][4], "&lt;b&gt;&amp;amp;");
}

TEST_F(NotificationService, FailsWithoutAServerAndWorksOnceOneIsThere) {
  auto refused = notify("A", "", "server:a");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("notifications are not available: ")) << refused.error();

  StandInServer server("actions,body");
  ASSERT_TRUE(notify("A", "", "server:a"));
  EXPECT_EQ(server.next_call("GetCapabilities")["call"], "GetCapabilities");
  EXPECT_EQ(server.next_call("Notify")["args"][3], "A");
}

// The icon travels as pixels too: an icon name means nothing to a server whose theme lacks it
// (an AppImage, a user-local install).
TEST_F(NotificationService, CarriesTheApplicationsOwnIconAsPixels) {
  StandInServer server("actions,body");
  ASSERT_TRUE(notify("A", "", "server:a"));
  auto sent = server.next_call("Notify");
  EXPECT_EQ(sent["args"][2], "gg.velto.test");
  const auto& identity = shell::app_config().identity;
  ASSERT_GT(identity.icon_width, 0);
  const json& image = sent["args"][6]["image-data"];
  ASSERT_TRUE(image.is_array()) << sent.dump();
  ASSERT_EQ(image.size(), 7u);
  // width, height, rowstride, alpha, bits per sample, channels, then the RGBA rows.
  EXPECT_EQ(image[0], identity.icon_width);
  EXPECT_EQ(image[1], identity.icon_height);
  EXPECT_EQ(image[2], identity.icon_width * 4);
  EXPECT_EQ(image[3], true);
  EXPECT_EQ(image[4], 8);
  EXPECT_EQ(image[5], 4);
  EXPECT_EQ(image[6].get<std::vector<int>>(),
            std::vector<int>(identity.icon_rgba.begin(), identity.icon_rgba.end()));
  EXPECT_EQ(sent["args"][6]["desktop-entry"], "gg.velto.test");
}

// The default action's label is what a server that draws actions as buttons shows.
TEST_F(NotificationService, LabelsTheDefaultActionWithThePagesText) {
  struct Case {
    std::optional<json> action;
    std::optional<std::string> label;  // no label: the call is refused
  };
  const Case cases[] = {
      {json("Voir mes serveurs"), "Voir mes serveurs"},
      {std::nullopt, "Velto"},
      {json(""), std::nullopt},
      {json(3), std::nullopt},
  };
  StandInServer server("actions,body");
  for (const auto& [action, label] : cases) {
    SCOPED_TRACE(action ? action->dump() : "no action");
    auto answer = notify("A", "", "server:a", action);
    ASSERT_EQ(answer.has_value(), label.has_value());
    if (!label) continue;
    EXPECT_EQ(server.next_call("Notify")["args"][5], (json{"default", *label}));
  }
}

TEST_F(NotificationService, ActivationOfItsOwnNotificationsOnly) {
  StandInServer server("actions,body");
  ASSERT_TRUE(notify("A", "", "server:a"));
  ASSERT_TRUE(notify("B", "", "server:b"));
  server.command("invoke 1 other");
  server.command("invoke 7 default");
  server.command("invoke 2 default");
  run_until([&] { return !activated_.empty(); });
  EXPECT_EQ(activated_, std::vector<std::string>{"server:b"});
}

}  // namespace
