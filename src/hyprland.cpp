/*
 * Asks the compositor, over its control socket, to float, resize and centre this process's window.
 * The calling thread only reads the environment and builds the strings; a detached thread owns
 * them from then on, so nothing waits for it and no lock is needed. That thread offers the same
 * placement in two command syntaxes, trying the first command of each until one is accepted. Each
 * command opens a new connection, since the end of an answer is marked by the peer closing.
 */
#include "hyprland.h"

#include <glib.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "shell/file_descriptor.h"

namespace velto {
namespace {

// With the wait below, 40 attempts sleep for 40 x 150 ms = 6 s at most; the time the requests take
// comes on top.
constexpr int placement_attempts = 40;
constexpr std::chrono::milliseconds wait_before_attempt{150};

// The variable's value when it is set and valid UTF-8.
std::optional<std::string> utf8_environment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || !g_utf8_validate(value, -1, nullptr)) return std::nullopt;
  return std::string(value);
}

// A connected Unix stream socket, or none.
shell::FileDescriptor connect_unix(const std::string& path) {
  // Zeroed so that the path copied in below, without its terminator, still ends in a null byte.
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Equal size is refused too, as it would leave no room for that null byte: with the 108 bytes
  // Linux has, 107 characters fit and 108 do not.
  if (path.size() >= sizeof(address.sun_path)) return shell::FileDescriptor();
  std::memcpy(address.sun_path, path.data(), path.size());
  shell::FileDescriptor fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return fd;
  int result;
  do {
    result = connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address));
  } while (result != 0 && errno == EINTR);
  if (result != 0) return shell::FileDescriptor();
  return fd;
}

// Hyprland's control socket closes the connection after its answer.
std::string read_until_closed(int fd) {
  std::string reply;
  char buffer[4096];
  for (;;) {
    ssize_t got = recv(fd, buffer, sizeof(buffer), 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;  // closed, failed or timed out: judge what arrived
    reply.append(buffer, static_cast<std::size_t>(got));
  }
  return reply;
}

// Trims Unicode white space at both ends of a valid UTF-8 text.
std::string_view trim_unicode_space(std::string_view text) {
  // Decoding needs valid UTF-8, which hyprland_request ensures for the replies it returns.
  auto is_space_at = [](const char* p) { return g_unichar_isspace(g_utf8_get_char(p)); };
  const char* begin = text.data();
  const char* end = text.data() + text.size();
  while (begin < end && is_space_at(begin)) begin = g_utf8_next_char(begin);
  while (end > begin) {
    // Steps back a whole character, not a byte: "ok\n" shrinks to "ok", and a text of white space
    // alone ends up empty.
    const char* last = g_utf8_find_prev_char(begin, end);
    if (last == nullptr || !is_space_at(last)) break;
    end = last;
  }
  return {begin, static_cast<std::size_t>(end - begin)};
}

}  // namespace

std::optional<std::string> hyprland_request(std::span<const std::string> socket_paths,
                                            std::string_view command) {
  shell::FileDescriptor socket_fd;
  for (const std::string& path : socket_paths) {
    socket_fd = connect_unix(path);
    if (socket_fd) break;
  }
  if (!socket_fd) return std::nullopt;
  int fd = socket_fd.get();

  timeval timeout{.tv_sec = 1, .tv_usec = 0};
  if (setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout)) != 0) return std::nullopt;
  if (!shell::write_all(fd, command)) return std::nullopt;

  std::string reply = read_until_closed(fd);
  // An empty text, not "no value": run_hyprland_placement gives up on the latter, but after an
  // unreadable answer it goes on to the next list.
  if (!g_utf8_validate(reply.data(), static_cast<gssize>(reply.size()), nullptr)) return "";
  return reply;
}

std::array<std::string, 2> hyprland_socket_paths(std::string_view runtime_dir,
                                                 std::string_view signature) {
  // For the runtime folder "/run/user/1000" and the signature "abc" this gives
  // "/run/user/1000/hypr/abc/.socket.sock", then "/tmp/hypr/abc/.socket.sock".
  std::string tail = std::string(signature) + "/.socket.sock";
  return {std::string(runtime_dir) + "/hypr/" + tail, "/tmp/hypr/" + tail};
}

std::array<HyprlandCommandList, 2> hyprland_command_lists(std::string_view selector_view, int w,
                                                          int h) {
  const std::string selector(selector_view);
  const std::string sw = std::to_string(w);
  const std::string sh = std::to_string(h);
  return {{
      {
          "/dispatch hl.dsp.window.float({ action = 'set', window = '" + selector + "' })",
          "/dispatch hl.dsp.window.resize({ x = " + sw + ", y = " + sh +
              ", relative = false, window = '" + selector + "' })",
          "/dispatch hl.dsp.window.center({ window = '" + selector + "' })",
      },
      {
          "/dispatch setfloating " + selector,
          "/dispatch resizewindowpixel exact " + sw + " " + sh + "," + selector,
          "/dispatch centerwindow",
      },
  }};
}

void run_hyprland_placement(std::span<const std::string> socket_paths,
                            std::span<const HyprlandCommandList> lists) {
  for (int attempt = 0; attempt < placement_attempts; ++attempt) {
    std::this_thread::sleep_for(wait_before_attempt);
    for (const HyprlandCommandList& list : lists) {
      // The first command doubles as the probe, so it must stay the one that makes the window
      // floating; any answer but "ok" moves on to the other syntax, then to the next attempt.
      std::optional<std::string> reply = hyprland_request(socket_paths, list[0]);
      if (!reply) return;  // no Hyprland to talk to
      if (trim_unicode_space(*reply) == "ok") {
        // The answers are ignored here: once the probe was accepted, the placement is not
        // repeated.
        for (std::size_t i = 1; i < list.size(); ++i) hyprland_request(socket_paths, list[i]);
        return;
      }
    }
  }
}

void place_on_hyprland(int width, int height) {
  std::optional<std::string> signature = utf8_environment("HYPRLAND_INSTANCE_SIGNATURE");
  if (!signature) return;
  // Without a runtime folder the first path becomes "/hypr/...", and the one under /tmp is still
  // tried.
  std::string runtime_dir = utf8_environment("XDG_RUNTIME_DIR").value_or("");
  std::array<std::string, 2> paths = hyprland_socket_paths(runtime_dir, *signature);
  std::string selector = "pid:" + std::to_string(getpid());
  std::array<HyprlandCommandList, 2> lists = hyprland_command_lists(selector, width, height);
  try {
    // The strings move into the thread's own function object, because this function returns while
    // the thread is still using them.
    std::thread([paths = std::move(paths), lists = std::move(lists)] {
      run_hyprland_placement(paths, lists);
    }).detach();
  } catch (const std::system_error&) {
    // No thread, no placement: the window simply stays where the compositor put it.
  }
}

}  // namespace velto
