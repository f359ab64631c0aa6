// A small program assembled like velto-desktop's start-up, around the program's own native
// window (made from the configured window settings) with a plain widget where the web view
// would be: single instance first, then (outside Wayland) F3, then the window presented. The
// title is the one given (so that a test finds its own window), and the window may be resized
// by the window manager (so that a test can see it come back to 960x620).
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

#include <atomic>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <span>
#include <string>

#include "shell/config.h"
#include "shell/global_shortcut.h"
#include "shell/main_thread.h"
#include "shell/native_window.h"
#include "shell/owned.h"
#include "shell/single_instance.h"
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

// Answers "main" once the window exists; a second launch may arrive before that.
class LateRegistry final : public shell::WindowRegistry {
 public:
  std::atomic<shell::Window*> window{nullptr};
  shell::Window* find_window(std::string_view label) override {
    return label == "main" ? window.load() : nullptr;
  }
};

LateRegistry registry;
shell::NativeWindow* main_window = nullptr;

gboolean on_command(GIOChannel* channel, GIOCondition, gpointer) {
  g_autofree gchar* line = nullptr;
  gsize length = 0;
  if (g_io_channel_read_line(channel, &line, &length, nullptr, nullptr) != G_IO_STATUS_NORMAL) {
    gtk_main_quit();
    return G_SOURCE_REMOVE;
  }
  std::string command = g_strstrip(line);
  if (command == "toggle") {
    velto::toggle_main_window(registry);
  } else if (command == "relax") {
    (void)main_window->set_min_size(100, 100);
    (void)main_window->set_max_size(4000, 4000);
  } else if (command == "quit") {
    gtk_main_quit();
  }
  return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
  std::span<const char* const> arguments(argv, static_cast<std::size_t>(argc));
  std::string identifier = option(arguments, "--identifier");
  std::string title = option(arguments, "--title");
  if (identifier.empty()) {
    std::cerr << "usage: toggle_test_app --identifier=ID [--title=TITLE]\n";
    return 2;
  }

  auto claim = shell::claim_single_instance(
      identifier, arguments, [](const std::vector<std::string>& launch, const std::string& cwd) {
        std::string joined;
        for (const std::string& part : launch) joined += (joined.empty() ? "" : "|") + part;
        say("launch " + joined + " cwd=" + cwd);
        velto::on_second_launch(registry, launch, cwd);
      });
  if (!claim) {
    std::cerr << "error while running Velto: " << claim.error() << "\n";
    return 1;
  }
  if (claim->role == shell::SingleInstanceClaim::Role::forwarded) {
    say("forwarded");
    return 0;
  }
  if (claim->role == shell::SingleInstanceClaim::Role::unprotected) say("unprotected");

  shell::set_main_thread();
  gtk_init(&argc, &argv);
  shell::WindowSettings settings = shell::app_config().windows[0];
  const std::string window_title = title.empty() ? identifier : title;
  settings.title = window_title;
  settings.resizable = true;
  shell::NativeWindow window(settings, shell::app_config().identity, [] { gtk_main_quit(); });
  main_window = &window;
  window.set_content(gtk_label_new("toggle test"));
  GtkWidget* widget = GTK_WIDGET(window.gtk_window());
  g_signal_connect(widget, "show", G_CALLBACK(+[](GtkWidget*) { say("shown"); }), nullptr);
  g_signal_connect(widget, "hide", G_CALLBACK(+[](GtkWidget*) { say("hidden"); }), nullptr);
  registry.window = &window;

  auto shortcuts = velto::start_f3_everywhere(
      registry, [](const shell::Shortcut& shortcut, shell::KeyState state, std::uint32_t time) {
        say("key " + shortcut.key +
            (state == shell::KeyState::pressed ? " pressed " : " released ") +
            std::to_string(time));
      });
  if (!shortcuts) {
    std::cerr << "error while running Velto: " << shortcuts.error() << "\n";
    return 1;
  }
  velto::present_main_window(window);
  say("ready xid=" + std::to_string(GDK_WINDOW_XID(gtk_widget_get_window(widget))) +
      " f3=" + (velto::f3_everywhere(shortcuts->get()) ? "1" : "0"));

  shell::Owned<GIOChannel, &g_io_channel_unref> input{g_io_channel_unix_new(STDIN_FILENO)};
  g_io_add_watch(input.get(), static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), on_command,
                 nullptr);
  gtk_main();
  registry.window = nullptr;
  return 0;
}
