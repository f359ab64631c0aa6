// What the desktop tests need around the real X display: the test program (toggle_test_app)
// started as a child with its output read line by line, the X state of its window as another
// client sees it, and xdotool for real key presses.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

typedef struct _XDisplay Display;

namespace testing_support {

using namespace std::chrono_literals;

// Polls `condition` every 20 ms until it holds or `timeout` passes; answers whether it held.
bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 5s);

// Runs a shell command (xdotool, gdbus); answers its exit status.
int run(const std::string& command);
// Runs a shell command and answers its standard output.
std::string capture(const std::string& command);

// A unique name for this test's bus name and window title.
std::string unique_identifier(const std::string& stem);

// One run of toggle_test_app. The child's standard output is collected as lines; its standard
// error goes to a file.
class TestApp {
 public:
  // `environment` entries are set ("NAME=value") or, written "NAME", removed for the child.
  TestApp(const std::vector<std::string>& arguments,
          const std::vector<std::string>& environment = {});
  ~TestApp();
  TestApp(const TestApp&) = delete;
  TestApp& operator=(const TestApp&) = delete;

  // Waits for a line that starts with `prefix` after the first `from` lines; answers it.
  std::optional<std::string> wait_for_line(const std::string& prefix, std::size_t from = 0,
                                           std::chrono::milliseconds timeout = 10s);
  std::vector<std::string> lines();
  std::size_t count_lines(const std::string& prefix);
  // Waits for "ready" and answers the window's X id (0 when it never came).
  unsigned long wait_ready();
  bool f3_registered();

  void send(const std::string& command);
  // Waits for the child to end by itself; answers its exit status or nullopt on timeout.
  std::optional<int> wait_exit(std::chrono::milliseconds timeout = 10s);
  std::string standard_error();

 private:
  pid_t pid_ = -1;
  int input_ = -1;
  std::string error_path_;
  std::thread reader_;
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
  std::optional<int> status_;
};

// Another client of the X display, to observe windows as the window manager left them.
class XProbe {
 public:
  XProbe();
  ~XProbe();
  Display* display() const { return display_; }
  bool viewable(unsigned long window);
  // ICCCM WM_STATE set to IconicState by the window manager.
  bool minimized(unsigned long window);
  unsigned long active_window();
  bool active(unsigned long window) { return active_window() == window; }
  std::pair<int, int> size(unsigned long window);
  // A plain top-level window of this client, mapped.
  unsigned long create_window(const std::string& title);

 private:
  Display* display_;
  std::vector<unsigned long> own_windows_;
};

}  // namespace testing_support
