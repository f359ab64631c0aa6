#include "status_icon.h"

#include <gtk/gtk.h>

#include <filesystem>
#include <optional>
#include <utility>

#include "app_indicator_library.h"
#include "shell/main_thread.h"
#include "shell/owned.h"

namespace velto {
namespace {

constexpr std::string_view item_interface = "org.kde.StatusNotifierItem";

struct Rgb {
  double red, green, blue;
};
// The palette's danger and warn, and night-950 around the dot so it stands out on any icon.
constexpr Rgb danger_colour{0xf0 / 255.0, 0x6a / 255.0, 0x6a / 255.0};
constexpr Rgb warn_colour{0xf5 / 255.0, 0xb9 / 255.0, 0x4a / 255.0};
constexpr Rgb ring_colour{0x08 / 255.0, 0x08 / 255.0, 0x0b / 255.0};

std::string_view dot_word(StatusDot dot) {
  switch (dot) {
    case StatusDot::danger:
      return "danger";
    case StatusDot::warn:
      return "warn";
    case StatusDot::none:
      break;
  }
  return "none";
}

// The library names the item's object path after its id: only letters, digits and "_" keep
// that path valid whatever the identifier holds.
std::string indicator_id(std::string_view identifier) {
  std::string id;
  for (char c : identifier) id += g_ascii_isalnum(c) ? c : '_';
  return id;
}

cairo_status_t append_png(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

void surface_destroy(cairo_surface_t* surface) { cairo_surface_destroy(surface); }
void context_destroy(cairo_t* cr) { cairo_destroy(cr); }

// Answers the item's Activate (a left click), which the library leaves unanswered, before the
// library sees it, and toggles the window on the event-loop thread.
struct ActivateFilter {
  std::string item_path;
  std::weak_ptr<std::function<void()>> toggle;

  static GDBusMessage* filter(GDBusConnection* connection, GDBusMessage* message, gboolean incoming,
                              gpointer data) {
    auto* self = static_cast<ActivateFilter*>(data);
    if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL ||
        g_strcmp0(g_dbus_message_get_interface(message), item_interface.data()) != 0 ||
        g_strcmp0(g_dbus_message_get_member(message), "Activate") != 0 ||
        g_strcmp0(g_dbus_message_get_path(message), self->item_path.c_str()) != 0)
      return message;
    auto answer = shell::adopt(g_dbus_message_new_method_reply(message));
    g_dbus_connection_send_message(connection, answer.get(), G_DBUS_SEND_MESSAGE_FLAGS_NONE,
                                   nullptr, nullptr);
    shell::post_to_main_thread([toggle = self->toggle] {
      if (auto held = toggle.lock()) (*held)();
    });
    g_object_unref(message);
    return nullptr;
  }
};

}  // namespace

std::string status_icon_png(const shell::AppIdentity& identity, StatusDot dot) {
  const int width = identity.icon_width, height = identity.icon_height;
  auto pixels =
      shell::adopt(gdk_pixbuf_new_from_data(identity.icon_rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8,
                                            width, height, width * 4, nullptr, nullptr));
  shell::Owned<cairo_surface_t, &surface_destroy> surface(
      cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height));
  shell::Owned<cairo_t, &context_destroy> cr(cairo_create(surface.get()));
  gdk_cairo_set_source_pixbuf(cr.get(), pixels.get(), 0, 0);
  cairo_paint(cr.get());
  if (dot != StatusDot::none) {
    // A dot of a little under a quarter of the icon's width, in its lower right corner.
    const double radius = width * 0.17, ring = width * 0.06;
    const double x = width - radius - ring, y = height - radius - ring;
    const Rgb& colour = dot == StatusDot::danger ? danger_colour : warn_colour;
    cairo_arc(cr.get(), x, y, radius + ring, 0, 2 * G_PI);
    cairo_set_source_rgb(cr.get(), ring_colour.red, ring_colour.green, ring_colour.blue);
    cairo_fill(cr.get());
    cairo_arc(cr.get(), x, y, radius, 0, 2 * G_PI);
    cairo_set_source_rgb(cr.get(), colour.red, colour.green, colour.blue);
    cairo_fill(cr.get());
  }
  cairo_surface_flush(surface.get());
  std::string png;
  cairo_surface_write_to_png_stream(surface.get(), &append_png, &png);
  return png;
}

struct StatusIcon::State {
  const shell::AppIdentity& identity;
  StatusIconActions actions;
  std::string id;
  std::shared_ptr<std::function<void()>> toggle;
  guint watch = 0;
  bool present = false;
  std::optional<StatusMenu> wanted;
  // What the shown icon carries, made through the library once it is opened.
  const AppIndicatorLibrary* library = nullptr;
  shell::Owned<AppIndicator> indicator;
  std::optional<StatusMenu> shown_menu;
  std::optional<StatusDot> shown_dot;
  // The icon's images, one file per dot, for the host to load by name.
  std::optional<std::filesystem::path> image_folder;
  shell::Owned<GDBusConnection> bus;
  guint filter = 0;

  State(const shell::AppIdentity& identity_, StatusIconActions actions_)
      : identity(identity_),
        actions(std::move(actions_)),
        id(indicator_id(identity_.identifier)),
        toggle(std::make_shared<std::function<void()>>(actions.toggle)) {}

  std::string icon_name(StatusDot dot) const {
    return id + "-status-" + std::string(dot_word(dot));
  }

  bool write_images() {
    if (image_folder) return true;
    g_autoptr(GError) error = nullptr;
    g_autofree char* folder = g_dir_make_tmp("velto-status-XXXXXX", &error);
    if (folder == nullptr) return false;
    image_folder = folder;
    for (auto dot : {StatusDot::none, StatusDot::warn, StatusDot::danger}) {
      auto png = status_icon_png(identity, dot);
      auto file = *image_folder / (icon_name(dot) + ".png");
      if (!g_file_set_contents(file.c_str(), png.data(), static_cast<gssize>(png.size()), nullptr))
        return false;
    }
    return true;
  }

  void remove_images() {
    if (!image_folder) return;
    std::error_code ignored;
    std::filesystem::remove_all(*image_folder, ignored);
    image_folder.reset();
  }

  // Passes Activate calls on the item's path to the toggle; the library answers the rest.
  void filter_activate() {
    if (filter != 0) return;
    bus = shell::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
    if (!bus) return;
    auto* activate = new ActivateFilter{"/org/ayatana/NotificationItem/" + id, toggle};
    filter = g_dbus_connection_add_filter(
        bus.get(), &ActivateFilter::filter, activate,
        +[](gpointer data) { delete static_cast<ActivateFilter*>(data); });
  }

  static void on_item(GtkMenuItem*, gpointer data) {
    (*static_cast<std::function<void()>*>(data))();
  }

  static GtkWidget* add_item(GtkWidget* menu, const std::string& label,
                             std::function<void()> action) {
    GtkWidget* item = gtk_menu_item_new_with_label(label.c_str());
    if (action) {
      auto* held = new std::function<void()>(std::move(action));
      g_signal_connect_data(
          item, "activate", G_CALLBACK(&on_item), held,
          +[](gpointer data, GClosure*) { delete static_cast<std::function<void()>*>(data); },
          GConnectFlags{});
    } else {
      gtk_widget_set_sensitive(item, FALSE);
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
    return item;
  }

  // Each server with its status, its address's copy, then the window's toggle and the quit.
  void show_menu(const StatusMenu& menu) {
    // The library holds the middle click's item; let it go before the old menu, which takes
    // its items with it.
    library->set_secondary_activate_target(indicator.get(), nullptr);
    GtkWidget* built = gtk_menu_new();
    for (auto& server : menu.servers) {
      add_item(built, server.name + " \u2014 " + server.status_label, {});
      if (server.address)
        add_item(built, menu.copy_address,
                 [this, address = *server.address] { actions.copy(address); });
    }
    if (!menu.servers.empty())
      gtk_menu_shell_append(GTK_MENU_SHELL(built), gtk_separator_menu_item_new());
    GtkWidget* toggle_item = add_item(built, menu.toggle, [this] { actions.toggle(); });
    add_item(built, menu.quit, [this] { actions.quit(); });
    gtk_widget_show_all(built);
    // A middle click toggles too.
    library->set_menu(indicator.get(), GTK_MENU(built));
    library->set_secondary_activate_target(indicator.get(), toggle_item);
  }

  void settle() {
    if (!present) {
      // Gone with the host's watcher: made again when one comes.
      indicator.reset();
      shown_menu.reset();
      shown_dot.reset();
      return;
    }
    if (!wanted) {
      // Passive: the host hides the item, which stays registered for when it is wanted again.
      if (indicator) library->set_status(indicator.get(), APP_INDICATOR_STATUS_PASSIVE);
      return;
    }
    if (!indicator) {
      library = app_indicator_library();
      if (library == nullptr || !write_images()) return;
      filter_activate();
      indicator = shell::adopt(
          library->new_with_path(id.c_str(), icon_name(StatusDot::none).c_str(),
                                 APP_INDICATOR_CATEGORY_APPLICATION_STATUS, image_folder->c_str()));
      library->set_title(indicator.get(), std::string(identity.product_name).c_str());
    }
    library->set_status(indicator.get(), APP_INDICATOR_STATUS_ACTIVE);
    if (shown_menu != wanted) {
      show_menu(*wanted);
      shown_menu = wanted;
    }
    auto dot = worst_status(wanted->servers);
    if (shown_dot != dot) {
      library->set_icon_full(indicator.get(), icon_name(dot).c_str(),
                             std::string(identity.product_name).c_str());
      shown_dot = dot;
    }
  }
};

StatusIcon::StatusIcon(const shell::AppIdentity& identity, StatusIconActions actions)
    : state_(std::make_unique<State>(identity, std::move(actions))) {
  // Known at once, so the page's first call is answered truly; then followed on the bus.
  if (auto bus = shell::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr))) {
    g_autoptr(GVariant) owned = (g_dbus_connection_call_sync(
        bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "NameHasOwner", g_variant_new("(s)", status_notifier_watcher.data()), G_VARIANT_TYPE("(b)"),
        G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, nullptr));
    if (owned) {
      gboolean present = FALSE;
      g_variant_get(owned, "(b)", &present);
      state_->present = present != FALSE;
    }
  }
  state_->watch = g_bus_watch_name(
      G_BUS_TYPE_SESSION, status_notifier_watcher.data(), G_BUS_NAME_WATCHER_FLAGS_NONE,
      +[](GDBusConnection*, const gchar*, const gchar*, gpointer data) {
        auto* state = static_cast<State*>(data);
        state->present = true;
        state->settle();
      },
      +[](GDBusConnection*, const gchar*, gpointer data) {
        auto* state = static_cast<State*>(data);
        state->present = false;
        state->settle();
      },
      state_.get(), nullptr);
}

StatusIcon::~StatusIcon() {
  g_bus_unwatch_name(state_->watch);
  state_->present = false;
  state_->settle();
  if (state_->filter != 0) g_dbus_connection_remove_filter(state_->bus.get(), state_->filter);
  state_->remove_images();
}

void StatusIcon::show(const StatusMenu& menu) {
  state_->wanted = menu;
  state_->settle();
}

void StatusIcon::hide() {
  state_->wanted.reset();
  state_->settle();
}

bool StatusIcon::host_present() const {
  return state_->present && app_indicator_library() != nullptr;
}

}  // namespace velto
