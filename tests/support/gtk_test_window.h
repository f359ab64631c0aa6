// A real GtkWindow behind shell::Window, for tests of the units that act on the window "main".
// Like the program's own window, every operation called off the GTK thread is carried out on it
// and the caller waits for the answer.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <string>
#include <thread>

#include "shell/window.h"

namespace testing_support {

class GtkTestWindow final : public shell::Window, public shell::WindowRegistry {
 public:
  // Creates the window hidden; call on the GTK thread after gtk_init. That thread runs the
  // operations directly, also before the main loop runs.
  explicit GtkTestWindow(const std::string& title);
  ~GtkTestWindow() override;

  GtkWidget* widget() const { return window_; }
  unsigned long xid() const;

  std::string_view label() const override { return "main"; }
  std::expected<bool, std::string> is_visible() override;
  std::expected<bool, std::string> is_minimized() override;
  std::expected<bool, std::string> is_focused() override;
  std::expected<void, std::string> unminimize() override;
  std::expected<void, std::string> show() override;
  std::expected<void, std::string> hide() override;
  std::expected<void, std::string> focus(std::uint32_t timestamp) override;
  std::expected<void, std::string> set_min_size(int width, int height) override;
  std::expected<void, std::string> set_max_size(int width, int height) override;
  std::expected<void, std::string> set_size(int width, int height) override;

  // The registry answers only for "main".
  shell::Window* find_window(std::string_view label) override;

 private:
  template <typename Result>
  Result on_gtk_thread(std::function<Result()> operation);
  void apply_size_hints();

  const std::thread::id gtk_thread_ = std::this_thread::get_id();
  GtkWidget* window_;
  bool restoring_ = false;  // unminimize() asked, the window manager has not answered yet
  int min_width_ = 0, min_height_ = 0, max_width_ = 0, max_height_ = 0;
};

}  // namespace testing_support
