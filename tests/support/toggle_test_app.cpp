// velto-desktop for the desktop tests: the program's own start-up (velto::run_host) with the
// application identifier given (so that each test has its own bus name), the window titled as
// given (so that a test finds its own window) and resizable by the window manager (so that a
// test can see it come back to 960x620). Nothing else differs from the program.
// Tests drive it with xdotool and second launches, and read what happened from its standard
// output, one line per event:
//   ready xid=<window> f3=<0|1>   shown   hidden   key F3 pressed <time>   key F3 released <time>
//   launch <arguments separated by |> cwd=<directory>   forwarded   unprotected
// Commands on standard input: "toggle" (the page's window_toggle), "relax" (lift the size
// limits so that the window manager may resize the window), "quit".
//
//   toggle_test_app --identifier=ID [--title=TITLE] [other arguments]
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <iostream>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "host.h"
#include "shell/config.h"
#include "shell/owned.h"
#include "window_toggle.h"

namespace {

std::mutex output_lock;
void say(const std::string& line) {
  std::lock_guard guard(output_lock);
  std::cout << line << std::endl;
}

std::string option(std::span<const char* const> argv, std::string_view name) {
  for (const char* argument : argv) {
    std::string_view text(argument);
    if (text.starts_with(name) && text.size() > name.size() && text[name.size()] == '=') {
      return std::string(text.substr(name.size() + 1));
    }
  }
  return {};
}

// Reads the test's commands on standard input, for the life of the event loop.
class CommandReader {
 public:
  explicit CommandReader(shell::Application& app) : app_(app) {
    g_io_add_watch(input_.get(), static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
                   &CommandReader::on_input, this);
  }

 private:
  static gboolean on_input(GIOChannel* channel, GIOCondition, gpointer data) {
    auto* reader = static_cast<CommandReader*>(data);
    g_autofree gchar* line = nullptr;
    gsize length = 0;
    if (g_io_channel_read_line(channel, &line, &length, nullptr, nullptr) != G_IO_STATUS_NORMAL) {
      reader->app_.exit(0);
      return G_SOURCE_REMOVE;
    }
    reader->run(g_strstrip(line));
    return G_SOURCE_CONTINUE;
  }

  void run(const std::string& command) {
    if (command == "toggle") {
      velto::toggle_main_window(app_);
    } else if (command == "relax") {
      if (auto* window = app_.find_native_window(velto::main_window_label)) {
        (void)window->set_min_size(100, 100);
        (void)window->set_max_size(4000, 4000);
      }
    } else if (command == "quit") {
      app_.exit(0);
    }
  }

  shell::Application& app_;
  shell::Owned<GIOChannel, &g_io_channel_unref> input_{g_io_channel_unix_new(STDIN_FILENO)};
};

// Reports the window's showing and hiding from now on, and that the program is ready.
void report_started(shell::Application& app, const velto::HostState& state) {
  auto* window = app.find_native_window(velto::main_window_label);
  if (window == nullptr) {
    say("no window");
    return;
  }
  GtkWidget* widget = GTK_WIDGET(window->gtk_window());
  g_signal_connect(widget, "show", G_CALLBACK(+[](GtkWidget*) { say("shown"); }), nullptr);
  g_signal_connect(widget, "hide", G_CALLBACK(+[](GtkWidget*) { say("hidden"); }), nullptr);
  static CommandReader commands(app);
  say("ready xid=" + std::to_string(GDK_WINDOW_XID(gtk_widget_get_window(widget))) +
      " f3=" + (velto::f3_everywhere(state.shortcuts) ? "1" : "0"));
}

velto::HostObserver observer() {
  velto::HostObserver observer;
  observer.claimed = [](shell::SingleInstanceClaim::Role role) {
    if (role == shell::SingleInstanceClaim::Role::forwarded) say("forwarded");
    if (role == shell::SingleInstanceClaim::Role::unprotected) say("unprotected");
  };
  observer.second_launch = [](const std::vector<std::string>& launch, const std::string& cwd) {
    std::string joined;
    for (const std::string& part : launch) joined += (joined.empty() ? "" : "|") + part;
    say("launch " + joined + " cwd=" + cwd);
  };
  observer.key_event = [](const shell::Shortcut& shortcut, shell::KeyState state,
                          std::uint32_t time) {
    say("key " + shortcut.key + (state == shell::KeyState::pressed ? " pressed " : " released ") +
        std::to_string(time));
  };
  observer.started = report_started;
  return observer;
}

}  // namespace

int main(int argc, char** argv) {
  std::span<const char* const> arguments(argv, static_cast<std::size_t>(argc));
  static const std::string identifier = option(arguments, "--identifier");
  static const std::string title = option(arguments, "--title");
  if (identifier.empty()) {
    std::cerr << "usage: toggle_test_app --identifier=ID [--title=TITLE]\n";
    return 2;
  }

  static shell::AppConfig config = shell::app_config();
  static std::vector<shell::WindowSettings> windows(config.windows.begin(), config.windows.end());
  for (auto& window : windows) {
    if (window.label != velto::main_window_label) continue;
    window.title = title.empty() ? identifier : title;
    window.resizable = true;
  }
  config.identity.identifier = identifier;
  config.windows = windows;
  return velto::run_host(argc, argv, config, observer());
}
