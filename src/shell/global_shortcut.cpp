/*
 * Grabs key combinations on the X root window and reports their presses and releases to one
 * handler. The display is opened on the first registration and watched by a source on the chosen
 * GLib context, which drains the X queue through dispatch_pending into on_key. There a press is
 * matched against the recorded grabs and kept in held until its release. Only grabs is guarded by
 * a mutex; display and held are not, so registration and destruction belong on the thread that
 * runs the context.
 */
#include "shell/global_shortcut.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <glib.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <optional>

#include "shell/owned.h"

namespace shell {
namespace {

// Xlib's error handler is process-wide. While a request of ours may fail, errors for our
// display are counted here; errors for other displays go on to the handler that was there.
struct ErrorTrap {
  // Static because Xlib passes its error handler no user data. Therefore only one trap may be
  // active at a time, and each must be finished before the next begins.
  static inline Display* display = nullptr;
  static inline int failures = 0;
  static inline unsigned char last_error = 0;
  static inline XErrorHandler previous = nullptr;

  static int handle(Display* from, XErrorEvent* event) {
    if (from == display) {
      // Returning from here also keeps Xlib's default handler from running, which would end the
      // process.
      ++failures;
      last_error = event->error_code;
      return 0;
    }
    return previous != nullptr ? previous(from, event) : 0;
  }

  explicit ErrorTrap(Display* trapped) {
    XSync(trapped, False);  // earlier errors are not ours to count
    display = trapped;
    failures = 0;
    previous = XSetErrorHandler(&ErrorTrap::handle);
  }
  // Waits for the server to answer everything sent inside the trap.
  int finish() {
    // Requests such as XGrabKey have no reply, so their errors arrive only with a round trip. This
    // must come before the old handler is restored, or late errors would go to it.
    XSync(display, False);
    XSetErrorHandler(previous);
    display = nullptr;
    return failures;
  }
};

unsigned x_modifiers(unsigned shortcut_modifiers) {
  unsigned mask = 0;
  if (shortcut_modifiers & shortcut_shift) mask |= ShiftMask;
  if (shortcut_modifiers & shortcut_control) mask |= ControlMask;
  if (shortcut_modifiers & shortcut_alt) mask |= Mod1Mask;
  if (shortcut_modifiers & shortcut_super) mask |= Mod4Mask;
  return mask;
}

std::string describe(const Shortcut& shortcut) {
  std::string text;
  if (shortcut.modifiers & shortcut_control) text += "Control+";
  if (shortcut.modifiers & shortcut_alt) text += "Alt+";
  if (shortcut.modifiers & shortcut_shift) text += "Shift+";
  if (shortcut.modifiers & shortcut_super) text += "Super+";
  return text + shortcut.key;
}

// The modifier bit a lock key sits on (NumLock is usually Mod2), or 0.
unsigned modifier_of_key(Display* display, KeySym key) {
  KeyCode code = XKeysymToKeycode(display, key);
  // A keyboard without this key gives 0, which adds nothing to the lock mask.
  if (code == 0) return 0;
  XModifierKeymap* map = XGetModifierMapping(display);
  if (map == nullptr) return 0;
  unsigned mask = 0;
  // The map has eight rows of max_keypermod key codes, and row n belongs to modifier bit 1 << n.
  // With four codes a row, a match at entry 17 lies in row 4 and gives 16, which is Mod2Mask.
  for (int modifier = 0; modifier < 8 && mask == 0; ++modifier) {
    for (int i = 0; i < map->max_keypermod; ++i) {
      if (map->modifiermap[modifier * map->max_keypermod + i] == code) {
        mask = 1u << modifier;
        break;
      }
    }
  }
  XFreeModifiermap(map);
  return mask;
}

struct Grab {
  Shortcut shortcut;
  KeyCode keycode;
  unsigned modifiers;  // X modifier mask, without the locks
};

}  // namespace

// Lives on the heap behind a unique_ptr, because the event source keeps a raw pointer to it that
// must not change.
struct GlobalShortcuts::State {
  ShortcutHandler handler;
  Owned<GMainContext, &g_main_context_unref> context;
  Display* display = nullptr;
  Owned<GSource, &g_source_unref> source;
  bool detectable_repeat = false;
  unsigned lock_masks = LockMask;
  std::vector<unsigned> lock_combinations{0};

  mutable std::mutex grabs_lock;  // is_registered may be asked from any thread
  std::vector<Grab> grabs;
  // The shortcut is stored with the key so that its release can be reported even when the
  // modifiers were let go first.
  std::map<KeyCode, Shortcut> held;  // keys pressed and not yet released

  ~State() {
    // The source goes first: its callbacks use both the display and this state, and must not run
    // once either is being torn down.
    if (source != nullptr) g_source_destroy(source.get());
    if (display != nullptr) {
      ErrorTrap trap(display);
      for (const Grab& grab : grabs) {
        for (unsigned locks : lock_combinations) {
          XUngrabKey(display, grab.keycode, grab.modifiers | locks, DefaultRootWindow(display));
        }
      }
      // Needs a round trip on the display, so it has to come before the display is closed.
      trap.finish();
      XCloseDisplay(display);
    }
  }

  std::expected<void, std::string> open_display();
  void dispatch_pending();
  void on_key(const XKeyEvent& event, bool pressed);
};

namespace {

struct DisplaySource {
  // Must stay the first member, since GLib hands back a GSource pointer that is cast to this type.
  // GLib allocates the memory without running constructors, so the other members must be plain
  // data.
  GSource base;
  Display* display;
  void (*dispatch)(void* state);
  void* state;
  GPollFD poll;
};

}  // namespace

// Xlib reads ahead and keeps events in its own queue, so the source checks that queue as well
// as the socket.
static gboolean display_source_prepare(GSource* source, gint* timeout) {
  auto* self = reinterpret_cast<DisplaySource*>(source);
  *timeout = -1;
  // TRUE sends the loop straight to dispatch. Events already read into Xlib's queue no longer make
  // the socket readable, so polling alone could leave them waiting.
  return XPending(self->display) > 0;
}

static gboolean display_source_check(GSource* source) {
  auto* self = reinterpret_cast<DisplaySource*>(source);
  if (self->poll.revents & (G_IO_HUP | G_IO_ERR)) return TRUE;  // dispatch removes the source
  return (self->poll.revents & G_IO_IN) != 0 || XPending(self->display) > 0;
}

static gboolean display_source_dispatch(GSource* source, GSourceFunc, gpointer) {
  auto* self = reinterpret_cast<DisplaySource*>(source);
  // The X server went away: stop watching a socket that would stay readable forever.
  if (self->poll.revents & (G_IO_HUP | G_IO_ERR)) return G_SOURCE_REMOVE;
  self->dispatch(self->state);
  return G_SOURCE_CONTINUE;
}

static GSourceFuncs display_source_funcs = {
    display_source_prepare, display_source_check, display_source_dispatch, nullptr, {}, {}};

std::expected<void, std::string> GlobalShortcuts::State::open_display() {
  // Later registrations reuse the open display. After a failed open the pointer is still null, so
  // the next registration tries again.
  if (display != nullptr) return {};
  display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    const char* name = g_getenv("DISPLAY");
    return std::unexpected(name != nullptr && *name != '\0'
                               ? std::string("cannot open the X display ") + name
                               : std::string("no X display (DISPLAY is not set)"));
  }
  // Held keys then repeat as presses alone instead of release+press pairs.
  Bool supported = False;
  XkbSetDetectableAutoRepeat(display, True, &supported);
  detectable_repeat = supported;

  unsigned num_lock = modifier_of_key(display, XK_Num_Lock);
  unsigned scroll_lock = modifier_of_key(display, XK_Scroll_Lock);
  lock_masks = LockMask | num_lock | scroll_lock;
  lock_combinations.clear();
  // A grab matches the modifier state exactly, so each shortcut is grabbed once for every
  // combination of locks. With CapsLock at 2 and NumLock at 16 the mask is 18, and the values kept
  // are 0, 2, 16 and 18.
  for (unsigned combination = 0; combination <= lock_masks; ++combination) {
    if ((combination & ~lock_masks) == 0) lock_combinations.push_back(combination);
  }

  auto* display_source =
      reinterpret_cast<DisplaySource*>(g_source_new(&display_source_funcs, sizeof(DisplaySource)));
  display_source->display = display;
  display_source->dispatch = [](void* self) { static_cast<State*>(self)->dispatch_pending(); };
  display_source->state = this;
  display_source->poll.fd = ConnectionNumber(display);
  display_source->poll.events = G_IO_IN | G_IO_HUP | G_IO_ERR;
  // Takes over the reference from g_source_new; attaching adds the context's own. The source is
  // attached last, when its fields and poll descriptor are ready.
  source.reset(&display_source->base);
  g_source_add_poll(source.get(), &display_source->poll);
  g_source_set_name(source.get(), "global shortcuts");
  g_source_attach(source.get(), context.get());
  return {};
}

void GlobalShortcuts::State::dispatch_pending() {
  // Empties the whole queue, since one readable socket may have brought in several events.
  while (XPending(display) > 0) {
    XEvent event;
    XNextEvent(display, &event);
    if (event.type == KeyPress) {
      on_key(event.xkey, true);
    } else if (event.type == KeyRelease) {
      // Without detectable auto-repeat a held key sends release+press pairs with one timestamp.
      if (!detectable_repeat && XEventsQueued(display, QueuedAfterReading) > 0) {
        XEvent next;
        XPeekEvent(display, &next);
        if (next.type == KeyPress && next.xkey.keycode == event.xkey.keycode &&
            next.xkey.time == event.xkey.time) {
          XNextEvent(display, &next);
          continue;
        }
      }
      on_key(event.xkey, false);
    }
  }
}

void GlobalShortcuts::State::on_key(const XKeyEvent& event, bool pressed) {
  const auto keycode = static_cast<KeyCode>(event.keycode);
  const auto timestamp = static_cast<std::uint32_t>(event.time);
  // Releases are found by key code alone: after Control+K, Control may be up before K, and the
  // event's modifiers would no longer match the grab.
  if (!pressed) {
    auto held_key = held.find(keycode);
    if (held_key == held.end()) return;
    // Copied because erasing the entry destroys the original, and erased before the handler runs
    // so that held is already up to date.
    Shortcut shortcut = held_key->second;
    held.erase(held_key);
    handler(shortcut, KeyState::released, timestamp);
    return;
  }
  if (held.contains(keycode)) return;  // auto-repeat
  // Drops the lock bits and also the mouse button bits that X puts in the same field. Control with
  // NumLock is 4 + 16 = 20; without the lock mask 18 this leaves 4, the value stored in the grab.
  const unsigned modifiers =
      event.state &
      (ShiftMask | ControlMask | Mod1Mask | Mod2Mask | Mod3Mask | Mod4Mask | Mod5Mask) &
      ~lock_masks;
  // The match is copied out under the lock and the handler called after it is released. A handler
  // that asks is_registered would otherwise deadlock on the same mutex.
  std::optional<Shortcut> match;
  {
    std::lock_guard guard(grabs_lock);
    auto grab = std::ranges::find_if(
        grabs, [&](const Grab& g) { return g.keycode == keycode && g.modifiers == modifiers; });
    if (grab != grabs.end()) match = grab->shortcut;
  }
  if (!match) return;
  held.emplace(keycode, *match);
  handler(*match, KeyState::pressed, timestamp);
}

GlobalShortcuts::GlobalShortcuts(std::unique_ptr<State> state) : state_(std::move(state)) {}
GlobalShortcuts::~GlobalShortcuts() = default;

std::expected<std::unique_ptr<GlobalShortcuts>, std::string> GlobalShortcuts::create(
    ShortcutHandler handler, GMainContext* context) {
  // An empty handler is refused here, because calling it on the first key press would throw.
  if (!handler) return std::unexpected(std::string("no handler for the global shortcuts"));
  auto state = std::make_unique<State>();
  state->handler = std::move(handler);
  // A null context means the default one. The reference keeps the context alive until the display
  // is opened, which may be much later.
  state->context.reset(g_main_context_ref(context != nullptr ? context : g_main_context_default()));
  return std::unique_ptr<GlobalShortcuts>(new GlobalShortcuts(std::move(state)));
}

std::expected<void, std::string> GlobalShortcuts::register_shortcut(const Shortcut& shortcut) {
  // Registering the same shortcut twice succeeds without a second grab or a second entry.
  if (is_registered(shortcut)) return {};
  KeySym keysym = XStringToKeysym(shortcut.key.c_str());
  if (keysym == NoSymbol) return std::unexpected("unknown key name \"" + shortcut.key + "\"");
  if (auto opened = state_->open_display(); !opened) return opened;
  Display* display = state_->display;
  KeyCode keycode = XKeysymToKeycode(display, keysym);
  // The name can be a valid keysym and still have no key in the current keyboard mapping.
  if (keycode == 0) return std::unexpected("no key on this keyboard gives " + shortcut.key);

  const unsigned modifiers = x_modifiers(shortcut.modifiers);
  const Window root = DefaultRootWindow(display);
  ErrorTrap trap(display);
  for (unsigned locks : state_->lock_combinations) {
    XGrabKey(display, keycode, modifiers | locks, root, False, GrabModeAsync, GrabModeAsync);
  }
  // One failed lock combination fails the whole registration, even if the others were granted.
  if (trap.finish() > 0) {
    // Read before the cleanup trap, whose own errors could overwrite it. BadAccess is how X
    // reports that another client has grabbed the same combination.
    const bool taken = ErrorTrap::last_error == BadAccess;
    // Keep none of it: a shortcut that works only with some lock states is a trap for the user.
    ErrorTrap cleanup(display);
    // Ungrabbing every combination is fine even where the grab failed, since X releases only this
    // client's own grabs.
    for (unsigned locks : state_->lock_combinations)
      XUngrabKey(display, keycode, modifiers | locks, root);
    cleanup.finish();
    return std::unexpected(taken ? "another program already holds " + describe(shortcut)
                                 : "the X server refused the key grab of " + describe(shortcut));
  }
  std::lock_guard guard(state_->grabs_lock);
  // Recorded only after the server accepted every grab, so on_key and the destructor see complete
  // registrations only.
  state_->grabs.push_back(Grab{shortcut, keycode, modifiers});
  return {};
}

bool GlobalShortcuts::is_registered(const Shortcut& shortcut) const {
  std::lock_guard guard(state_->grabs_lock);
  return std::ranges::any_of(state_->grabs,
                             [&](const Grab& grab) { return grab.shortcut == shortcut; });
}

std::vector<Shortcut> GlobalShortcuts::registered() const {
  // The list is copied under the lock, so the caller can use it while grabs changes.
  std::lock_guard guard(state_->grabs_lock);
  std::vector<Shortcut> shortcuts;
  for (const Grab& grab : state_->grabs) shortcuts.push_back(grab.shortcut);
  return shortcuts;
}

}  // namespace shell
