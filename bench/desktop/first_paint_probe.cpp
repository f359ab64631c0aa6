// Starts a program and watches its window's pixels on the X display: when the window maps,
// when the title bar shows, when the signed-in layout shows, and when the screen named by
// --screen shows. The same detection serves every program, so that the figures of two
// programs can be set side by side.
//
//   first_paint_probe --screen signin|servers [--view WxH] [--resize WxH] [--timeout S] -- CMD...
//
// The view is the bottom-left WxH of the window (a browser's toolbar sits above it). Once
// everything is seen it prints one JSON line on stdout with milliseconds from the start of the
// process, then keeps the program running until its own standard input closes, and ends the
// program with its process group. Meanwhile a line `frames SECONDS` on its input has it count
// the frames the program presents in its view for that long, answered with one JSON line, and
// a line `show key KEYSYM` or `show run CMD...` has it show the hidden window by pressing that
// key (XTest) or by running that command, answered with the milliseconds from the key event
// (or the command's start) to the window's map and to its first painted frame on screen: the
// first damage report after the map whose grab shows the title bar.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xdamage.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <expected>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

struct Size {
  int width = 0;
  int height = 0;
};

struct Options {
  std::string screen = "signin";
  Size view{960, 620};
  std::optional<Size> resize;
  double timeout_seconds = 30;
  std::vector<char*> command;
};

struct Rgb {
  int r, g, b;
};

// Colours of the interface's palette that mark what is on screen.
constexpr Rgb night_950{8, 8, 11};
constexpr Rgb stage_lilac{0xa0, 0x93, 0xff};
constexpr Rgb card_peri{0x65, 0x52, 0xf0};  // peri-600, under the cards' white text
constexpr Rgb panel_night_850{0x14, 0x14, 0x18};
constexpr int title_bar_height = 44;

std::optional<Size> parse_size(std::string_view text) {
  Size size;
  if (std::sscanf(std::string(text).c_str(), "%dx%d", &size.width, &size.height) != 2)
    return std::nullopt;
  if (size.width <= 0 || size.height <= 0) return std::nullopt;
  return size;
}

std::expected<Options, std::string> parse_options(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    auto value = [&]() -> std::optional<std::string_view> {
      if (i + 1 >= argc) return std::nullopt;
      return std::string_view(argv[++i]);
    };
    if (arg == "--") {
      for (++i; i < argc; ++i) options.command.push_back(argv[i]);
      break;
    }
    auto given = value();
    if (!given) return std::unexpected("missing value after " + std::string(arg));
    if (arg == "--screen") {
      options.screen = *given;
      if (options.screen != "signin" && options.screen != "servers")
        return std::unexpected("--screen is signin or servers");
    } else if (arg == "--view" || arg == "--resize") {
      auto size = parse_size(*given);
      if (!size) return std::unexpected(std::string(arg) + " wants WIDTHxHEIGHT");
      if (arg == "--view")
        options.view = *size;
      else
        options.resize = size;
    } else if (arg == "--timeout") {
      options.timeout_seconds = std::atof(std::string(*given).c_str());
    } else {
      return std::unexpected("unknown option " + std::string(arg));
    }
  }
  if (options.command.empty()) return std::unexpected("no command after --");
  options.command.push_back(nullptr);
  return options;
}

bool near(unsigned long pixel, Rgb colour, int tolerance) {
  int r = static_cast<int>((pixel >> 16) & 0xff);
  int g = static_cast<int>((pixel >> 8) & 0xff);
  int b = static_cast<int>(pixel & 0xff);
  return std::abs(r - colour.r) <= tolerance && std::abs(g - colour.g) <= tolerance &&
         std::abs(b - colour.b) <= tolerance;
}

struct ImageDeleter {
  void operator()(XImage* image) const { XDestroyImage(image); }
};
using ImagePointer = std::unique_ptr<XImage, ImageDeleter>;

// The title bar shows once its band holds drawn pixels (the logo, the buttons, or the lilac
// stage behind them) rather than the bare window background.
bool shows_title_bar(XImage* view) {
  int drawn = 0;
  for (int y = 0; y < title_bar_height && y < view->height; ++y)
    for (int x = 0; x < view->width; ++x)
      if (!near(XGetPixel(view, x, y), night_950, 40)) ++drawn;
  return drawn >= 100;
}

double share_of(XImage* view, Rgb colour, int tolerance = 12) {
  long matching = 0;
  for (int y = title_bar_height; y < view->height; y += 2)
    for (int x = 0; x < view->width; x += 2)
      if (near(XGetPixel(view, x, y), colour, tolerance)) ++matching;
  long sampled =
      static_cast<long>((view->height - title_bar_height + 1) / 2) * ((view->width + 1) / 2);
  return sampled == 0 ? 0.0 : static_cast<double>(matching) / static_cast<double>(sampled);
}

// The signed-in layout: the navigation column and the content panel, both night-850.
bool shows_layout(XImage* view) { return share_of(view, panel_night_850, 3) >= 0.30; }

// The sign-in screen stands on the lilac stage; the servers screen shows periwinkle cards.
bool shows_screen(XImage* view, std::string_view screen) {
  if (screen == "signin") return share_of(view, stage_lilac) >= 0.30;
  return share_of(view, card_peri) >= 0.08;
}

std::optional<unsigned long> cardinal_property(Display* display, Window window, Atom property) {
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display, window, property, 0, 1, False, XA_CARDINAL, &type, &format,
                         &count, &after, &data) != Success ||
      data == nullptr)
    return std::nullopt;
  std::optional<unsigned long> value;
  if (count == 1 && format == 32) value = *reinterpret_cast<unsigned long*>(data);
  XFree(data);
  return value;
}

// The viewable top-level window of `pid`, from the window manager's client list.
std::optional<Window> window_of(Display* display, pid_t pid) {
  Atom client_list = XInternAtom(display, "_NET_CLIENT_LIST", False);
  Atom wm_pid = XInternAtom(display, "_NET_WM_PID", False);
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display, DefaultRootWindow(display), client_list, 0, 1024, False,
                         XA_WINDOW, &type, &format, &count, &after, &data) != Success ||
      data == nullptr)
    return std::nullopt;
  std::optional<Window> found;
  auto* windows = reinterpret_cast<Window*>(data);
  for (unsigned long i = 0; i < count && !found; ++i) {
    if (cardinal_property(display, windows[i], wm_pid) != static_cast<unsigned long>(pid)) continue;
    XWindowAttributes attributes;
    if (XGetWindowAttributes(display, windows[i], &attributes) &&
        attributes.map_state == IsViewable)
      found = windows[i];
  }
  XFree(data);
  return found;
}

// The view's pixels as they are on screen (grabbed from the root window, which never fails
// the way a grab of a half-covered window does).
ImagePointer grab_view(Display* display, Window window, Size view) {
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(display, window, &attributes)) return nullptr;
  int x = 0, y = 0;
  Window child;
  XTranslateCoordinates(display, window, DefaultRootWindow(display), 0,
                        attributes.height - view.height, &x, &y, &child);
  int screen_width = DisplayWidth(display, DefaultScreen(display));
  int screen_height = DisplayHeight(display, DefaultScreen(display));
  if (x < 0 || y < 0 || x + view.width > screen_width || y + view.height > screen_height)
    return nullptr;
  return ImagePointer(XGetImage(display, DefaultRootWindow(display), x, y,
                                static_cast<unsigned>(view.width),
                                static_cast<unsigned>(view.height), AllPlanes, ZPixmap));
}

int ignore_x_errors(Display*, XErrorEvent*) { return 0; }

double milliseconds_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct FrameCount {
  long damaged = 0;  // damage reports on the window (several may belong to one frame)
  long changed = 0;  // grabs of the view that differ from the grab before
};

bool same_pixels(XImage* a, XImage* b) {
  if (a->height != b->height || a->bytes_per_line != b->bytes_per_line) return false;
  return std::memcmp(a->data, b->data, static_cast<size_t>(a->bytes_per_line) * a->height) == 0;
}

// Counts the frames presented in the view over `seconds`: the window's damage reports say when
// it was drawn to; a grab of the view after each says whether the drawing changed what shows.
// Drawing that changes nothing is not a frame a person sees.
std::optional<FrameCount> count_frames(Display* display, Window window, Size view, double seconds) {
  int event_base = 0, error_base = 0;
  if (!XDamageQueryExtension(display, &event_base, &error_base)) return std::nullopt;
  Damage damage = XDamageCreate(display, window, XDamageReportNonEmpty);
  XSync(display, False);
  FrameCount count;
  ImagePointer previous = grab_view(display, window, view);
  auto start = Clock::now();
  pollfd connection{ConnectionNumber(display), POLLIN, 0};
  while (milliseconds_since(start) < seconds * 1000) {
    if (XPending(display) == 0) {
      auto left = static_cast<int>(seconds * 1000 - milliseconds_since(start));
      if (left > 0) poll(&connection, 1, left);
      continue;
    }
    XEvent event;
    XNextEvent(display, &event);
    if (event.type != event_base + XDamageNotify) continue;
    ++count.damaged;
    XDamageSubtract(display, damage, None, None);
    ImagePointer now = grab_view(display, window, view);
    if (now && (!previous || !same_pixels(now.get(), previous.get()))) ++count.changed;
    if (now) previous = std::move(now);
  }
  XDamageDestroy(display, damage);
  XSync(display, False);
  return count;
}

struct Shown {
  std::optional<double> mapped;
  std::optional<double> painted;
};

std::optional<pid_t> spawn_command(const std::string& command) {
  std::vector<std::string> words;
  for (size_t at = 0; at < command.size();) {
    size_t end = command.find(' ', at);
    if (end == std::string::npos) end = command.size();
    if (end > at) words.push_back(command.substr(at, end - at));
    at = end + 1;
  }
  if (words.empty()) return std::nullopt;
  std::vector<char*> argv;
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return std::nullopt;
  return pid;
}

// Shows the hidden `window` by a key press or a command, and watches for its map and for the
// first frame drawn to it afterwards that shows on screen.
Shown show_window(Display* display, Window window, Size view, std::string_view how,
                  const std::string& what, double timeout_seconds) {
  Shown shown;
  int event_base = 0, error_base = 0;
  if (!XDamageQueryExtension(display, &event_base, &error_base)) return shown;
  XSelectInput(display, window, StructureNotifyMask);
  Damage damage = XDamageCreate(display, window, XDamageReportNonEmpty);
  XSync(display, False);
  while (XPending(display) > 0) {  // what came before the press is not this showing's
    XEvent stale;
    XNextEvent(display, &stale);
  }
  XDamageSubtract(display, damage, None, None);
  std::optional<pid_t> helper;
  auto start = Clock::now();
  if (how == "key") {
    KeyCode code = XKeysymToKeycode(display, XStringToKeysym(what.c_str()));
    XTestFakeKeyEvent(display, code, True, CurrentTime);
    XTestFakeKeyEvent(display, code, False, CurrentTime);
    XFlush(display);
  } else {
    helper = spawn_command(what);
  }
  pollfd connection{ConnectionNumber(display), POLLIN, 0};
  while (!shown.painted && milliseconds_since(start) < timeout_seconds * 1000) {
    if (XPending(display) == 0) {
      poll(&connection, 1, 5);
      continue;
    }
    XEvent event;
    XNextEvent(display, &event);
    if (event.type == MapNotify && event.xmap.window == window && !shown.mapped)
      shown.mapped = milliseconds_since(start);
    if (event.type != event_base + XDamageNotify) continue;
    XDamageSubtract(display, damage, None, None);
    if (!shown.mapped) continue;
    if (auto grabbed = grab_view(display, window, view); grabbed && shows_title_bar(grabbed.get()))
      shown.painted = milliseconds_since(start);
  }
  XDamageDestroy(display, damage);
  XSelectInput(display, window, NoEventMask);
  XSync(display, False);
  if (helper) waitpid(*helper, nullptr, 0);
  return shown;
}

void end_program(pid_t pid) {
  kill(-pid, SIGTERM);
  for (int i = 0; i < 300; ++i) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(-pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

}  // namespace

int main(int argc, char** argv) {
  auto options = parse_options(argc, argv);
  if (!options) {
    std::fprintf(stderr, "first_paint_probe: %s\n", options.error().c_str());
    return 2;
  }
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "first_paint_probe: no X display\n");
    return 2;
  }
  XSetErrorHandler(ignore_x_errors);

  // Its own process group, so that the web and network processes end with it.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attributes, 0);
  pid_t pid = 0;
  auto start = Clock::now();
  if (posix_spawnp(&pid, options->command[0], nullptr, &attributes, options->command.data(),
                   environ) != 0) {
    std::fprintf(stderr, "first_paint_probe: cannot start %s\n", options->command[0]);
    return 2;
  }
  posix_spawnattr_destroy(&attributes);

  std::optional<double> mapped, title_bar, layout, screen;
  std::optional<Window> window;
  while (!screen || !title_bar) {
    if (milliseconds_since(start) > options->timeout_seconds * 1000) break;
    if (waitpid(pid, nullptr, WNOHANG) == pid) {
      std::fprintf(stderr, "first_paint_probe: the program ended\n");
      return 1;
    }
    if (!window) {
      window = window_of(display, pid);
      if (window) {
        mapped = milliseconds_since(start);
        if (options->resize)
          XResizeWindow(display, *window, static_cast<unsigned>(options->resize->width),
                        static_cast<unsigned>(options->resize->height));
        XSync(display, False);
      }
    }
    if (window) {
      double now = milliseconds_since(start);
      if (auto view = grab_view(display, *window, options->view)) {
        if (!title_bar && shows_title_bar(view.get())) title_bar = now;
        if (!layout && shows_layout(view.get())) layout = now;
        if (!screen && shows_screen(view.get(), options->screen)) screen = now;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  auto field = [](std::optional<double> value) {
    return value ? std::to_string(*value) : std::string("null");
  };
  std::printf(
      "{\"pid\":%d,\"window\":%lu,\"mapped\":%s,\"titleBar\":%s,\"layout\":%s,\"screen\":%s}\n",
      pid, window.value_or(0), field(mapped).c_str(), field(title_bar).c_str(),
      field(layout).c_str(), field(screen).c_str());
  std::fflush(stdout);

  // Held until the caller closes our input, answering its requests meanwhile.
  std::string request;
  while (window && std::getline(std::cin, request)) {
    if (request.starts_with("show ")) {
      std::string rest = request.substr(5);
      auto space = rest.find(' ');
      std::string how = rest.substr(0, space);
      std::string what = space == std::string::npos ? "" : rest.substr(space + 1);
      auto shown = show_window(display, *window, options->view, how, what, 10);
      std::printf("{\"mapped\":%s,\"painted\":%s}\n", field(shown.mapped).c_str(),
                  field(shown.painted).c_str());
      std::fflush(stdout);
      continue;
    }
    double seconds = 0;
    if (std::sscanf(request.c_str(), "frames %lf", &seconds) != 1 || seconds <= 0) continue;
    auto count = count_frames(display, *window, options->view, seconds);
    if (count)
      std::printf("{\"seconds\":%f,\"damaged\":%ld,\"changed\":%ld}\n", seconds, count->damaged,
                  count->changed);
    else
      std::printf("{\"seconds\":%f,\"damaged\":null,\"changed\":null}\n", seconds);
    std::fflush(stdout);
  }
  std::string rest;
  while (std::getline(std::cin, rest)) {
  }
  end_program(pid);
  XCloseDisplay(display);
  return screen ? 0 : 1;
}
