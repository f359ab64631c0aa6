/*
 * Runs the test program as a child process, sends it commands through a pipe and observes windows
 * over a separate X connection. A reader thread splits the child's output into lines, then reaps
 * the child and stores its exit status; lock_ guards both and changed_ wakes the waiting calls.
 * wait_ready() yields the window id that XProbe's queries take.
 */
#include "desktop_probe.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <glib.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace testing_support {

bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // The condition is tested before the deadline, so it runs at least once even with a zero
    // timeout, and once more after the last sleep.
    if (condition()) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
}

int run(const std::string& command) {
  int status = std::system(command.c_str());
  // A shell that exits with 3 gives 3; one ended by a signal, or never started, gives -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string capture(const std::string& command) {
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  // A failed start looks the same to the caller as a command that printed nothing.
  if (pipe == nullptr) return output;
  std::array<char, 4096> buffer;
  while (std::size_t got = std::fread(buffer.data(), 1, buffer.size(), pipe)) {
    output.append(buffer.data(), got);
  }
  pclose(pipe);
  return output;
}

std::string unique_identifier(const std::string& stem) {
  static std::atomic<int> counter{0};
  // The process id separates test programs running at once, the counter calls within one: stem "a"
  // in process 42 first gives "test.velto.a-p42-1".
  return "test.velto." + stem + "-p" + std::to_string(getpid()) + "-" + std::to_string(++counter);
}

TestApp::TestApp(const std::vector<std::string>& arguments,
                 const std::vector<std::string>& environment) {
  char error_template[] = "/tmp/toggle-test-app-stderr.XXXXXX";
  int error_fd = mkstemp(error_template);
  if (error_fd < 0) throw std::runtime_error("mkstemp failed");
  error_path_ = error_template;

  int output_pipe[2], input_pipe[2];
  // Close-on-exec keeps these ends out of other children started meanwhile; the dup2 copies made
  // below lose the flag and survive execve.
  if (pipe2(output_pipe, O_CLOEXEC) != 0 || pipe2(input_pipe, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }

  std::map<std::string, std::string> variables;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string text(*entry);
    auto equals = text.find('=');
    if (equals != std::string::npos) variables[text.substr(0, equals)] = text.substr(equals + 1);
  }
  // GTK keeps its one-time allocations to the end of the process; they are not leaks of ours.
  variables["ASAN_OPTIONS"] = "detect_leaks=0";
  variables["GDK_BACKEND"] = "x11";
  // Applied after the defaults above, so a test can replace or remove those too.
  for (const std::string& change : environment) {
    auto equals = change.find('=');
    if (equals == std::string::npos) {
      variables.erase(change);
    } else {
      variables[change.substr(0, equals)] = change.substr(equals + 1);
    }
  }
  std::vector<std::string> environment_texts;
  for (const auto& [name, value] : variables) environment_texts.push_back(name + "=" + value);
  std::vector<char*> envp;
  // The pointers are taken only once environment_texts is complete, because a growing vector moves
  // its strings and would leave earlier pointers dangling.
  for (std::string& text : environment_texts) envp.push_back(text.data());
  envp.push_back(nullptr);

  std::vector<std::string> argument_texts{TOGGLE_TEST_APP};
  argument_texts.insert(argument_texts.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& text : argument_texts) argv.push_back(text.data());
  argv.push_back(nullptr);

  // The argument and environment arrays are built before the fork: with other threads possibly
  // holding the allocator's lock, the child should do no more than plain system calls before
  // execve.
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    // The child must not outlive a test that dies early: it would keep F3 grabbed.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    dup2(input_pipe[0], STDIN_FILENO);
    dup2(output_pipe[1], STDOUT_FILENO);
    dup2(error_fd, STDERR_FILENO);
    execve(argv[0], argv.data(), envp.data());
    // _exit skips the exit handlers and stdio buffers copied from the test process; a failed
    // execve shows up as exit status 127.
    _exit(127);
  }
  // While the parent held this write end, the reader would never see end of file.
  close(output_pipe[1]);
  close(input_pipe[0]);
  close(error_fd);
  input_ = input_pipe[1];

  reader_ = std::thread([this, fd = output_pipe[0]] {
    std::string pending;
    char buffer[1024];
    ssize_t got;
    // Reads need not match lines: after "ab\ncd" the line "ab" is stored and "cd" waits in
    // `pending` for its newline.
    while ((got = read(fd, buffer, sizeof(buffer))) > 0) {
      pending.append(buffer, static_cast<std::size_t>(got));
      std::size_t newline;
      while ((newline = pending.find('\n')) != std::string::npos) {
        std::lock_guard guard(lock_);
        lines_.push_back(pending.substr(0, newline));
        pending.erase(0, newline + 1);
        changed_.notify_all();
      }
    }
    close(fd);
    int status = 0;
    // The status is published after the last line, so whoever sees status_ set also sees the
    // complete output.
    waitpid(pid_, &status, 0);
    std::lock_guard guard(lock_);
    // Exit status 3 stays 3; death by SIGKILL, signal 9, becomes 137.
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    changed_.notify_all();
  });
}

TestApp::~TestApp() {
  {
    std::unique_lock guard(lock_);
    if (!status_) {
      // send() and wait_exit() run unlocked, since wait_exit() takes the same non-recursive mutex
      // and the reader needs it to store the status.
      guard.unlock();
      send("quit");
      if (!wait_exit(5s)) kill(pid_, SIGKILL);
    }
  }
  // The reader uses this object's members, so it must finish before they are destroyed.
  if (reader_.joinable()) reader_.join();
  if (input_ >= 0) close(input_);
  unlink(error_path_.c_str());
}

std::optional<std::string> TestApp::wait_for_line(const std::string& prefix, std::size_t from,
                                                  std::chrono::milliseconds timeout) {
  std::unique_lock guard(lock_);
  std::optional<std::string> found;
  // Lines are searched before the status is looked at, so a match is found even when the child has
  // already ended. With "shown", "hidden", "shown" stored and `from` 1, the prefix "shown" matches
  // the third line. Exit without a match ends the wait early with nullopt.
  changed_.wait_for(guard, timeout, [&] {
    for (std::size_t i = from; i < lines_.size(); ++i) {
      if (lines_[i].starts_with(prefix)) {
        found = lines_[i];
        return true;
      }
    }
    return status_.has_value();
  });
  return found;
}

// Returns a copy, because the reader may append as soon as the lock is released.
std::vector<std::string> TestApp::lines() {
  std::lock_guard guard(lock_);
  return lines_;
}

std::size_t TestApp::count_lines(const std::string& prefix) {
  std::lock_guard guard(lock_);
  std::size_t count = 0;
  for (const std::string& line : lines_) count += line.starts_with(prefix) ? 1 : 0;
  return count;
}

unsigned long TestApp::wait_ready() {
  std::optional<std::string> ready = wait_for_line("ready ");
  if (!ready) return 0;
  auto start = ready->find("xid=");
  // For "ready xid=4194307 f3=1" the text after "xid=" starts at index 10, and stoul stops at the
  // space, giving 4194307.
  return start == std::string::npos ? 0 : std::stoul(ready->substr(start + 4));
}

bool TestApp::f3_registered() {
  std::optional<std::string> ready = wait_for_line("ready ");
  // Also false when the ready line did not arrive in time.
  return ready && ready->ends_with(" f3=1");
}

void TestApp::send(const std::string& command) {
  // The child reads whole lines, so a command takes effect only with its newline.
  std::string line = command + "\n";
  if (write(input_, line.data(), line.size()) < 0) {
    // The child is gone; its exit status tells the test.
  }
}

// Only the reader thread reaps the child; this call just waits for the stored status, so it can be
// repeated.
std::optional<int> TestApp::wait_exit(std::chrono::milliseconds timeout) {
  std::unique_lock guard(lock_);
  changed_.wait_for(guard, timeout, [&] { return status_.has_value(); });
  return status_;
}

std::string TestApp::standard_error() {
  // The file is read afresh on each call, so a running child yields what it has written so far.
  std::ifstream file(error_path_);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

namespace {
// A window that went away makes a query fail, which the probe answers as "not there"; Xlib's
// default handler would end the test instead.
int ignore_x_error(Display*, XErrorEvent*) { return 0; }
}  // namespace

XProbe::XProbe() : display_(XOpenDisplay(nullptr)) {
  if (display_ == nullptr) throw std::runtime_error("no X display: run inside with-desktop.sh");
  // The handler is process-wide: it also covers other Xlib connections and stays in place after
  // this probe is gone.
  XSetErrorHandler(ignore_x_error);
}

XProbe::~XProbe() {
  for (unsigned long window : own_windows_) XDestroyWindow(display_, window);
  XCloseDisplay(display_);
}

bool XProbe::viewable(unsigned long window) {
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(display_, window, &attributes)) return false;
  // IsViewable requires the window's ancestors to be mapped as well; being covered by other
  // windows does not matter.
  return attributes.map_state == IsViewable;
}

bool XProbe::minimized(unsigned long window) {
  Atom wm_state = XInternAtom(display_, "WM_STATE", False);
  Atom type;
  int format;
  unsigned long count, remaining;
  unsigned char* data = nullptr;
  bool iconic = false;
  if (XGetWindowProperty(display_, window, wm_state, 0, 2, False, wm_state, &type, &format, &count,
                         &remaining, &data) == Success &&
      data != nullptr && count >= 1 && format == 32) {
    // Xlib delivers format 32 data as an array of long, even where long has 64 bits. The first
    // element of WM_STATE is the state.
    iconic = reinterpret_cast<long*>(data)[0] == IconicState;
  }
  if (data != nullptr) XFree(data);
  return iconic;
}

// Reads the property the window manager keeps on the root window; 0 means it is absent, unreadable
// or names no window.
unsigned long XProbe::active_window() {
  Atom active = XInternAtom(display_, "_NET_ACTIVE_WINDOW", False);
  Atom type;
  int format;
  unsigned long count, remaining;
  unsigned char* data = nullptr;
  unsigned long window = 0;
  if (XGetWindowProperty(display_, DefaultRootWindow(display_), active, 0, 1, False, XA_WINDOW,
                         &type, &format, &count, &remaining, &data) == Success &&
      data != nullptr && count == 1) {
    window = reinterpret_cast<unsigned long*>(data)[0];
  }
  if (data != nullptr) XFree(data);
  return window;
}

std::pair<int, int> XProbe::size(unsigned long window) {
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(display_, window, &attributes)) return {0, 0};
  return {attributes.width, attributes.height};
}

unsigned long XProbe::create_window(const std::string& title) {
  Window window =
      XCreateSimpleWindow(display_, DefaultRootWindow(display_), 50, 50, 300, 200, 0, 0, 0xffffff);
  XStoreName(display_, window, title.c_str());
  XMapWindow(display_, window);
  // XSync makes the server process the requests before returning, but the window manager may map
  // the window later, so poll viewable() before relying on it.
  XSync(display_, False);
  own_windows_.push_back(window);
  return window;
}

}  // namespace testing_support
