// "notification": desktop notifications through org.freedesktop.Notifications on the session
// bus, spoken directly over GDBus.
//
// One operation, `notify` {title, body, tag, action?, onAction?}. Notifications that share a tag
// replace one another (replaces_id), so a later message about the same thing takes the earlier
// one's place. When the user activates a notification (its "default" action), the service calls the
// activation handler with the tag and sends {"tag": tag} on the notification's `onAction`
// channel, if it was given one. `action` labels that action (servers that draw actions as
// buttons show it); without it the label is the application's name. Each notification carries
// the application's icon twice: by name, and as pixels (the `image-data` hint), since a name
// means nothing where no installed icon theme holds it. Everything runs on the event-loop thread.
// Without a notification server the call fails with a text; nothing is written anywhere.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "shell/service.h"

namespace shell {

// An image as RGBA rows, top to bottom; it must outlive the service (the compiled-in icon).
struct NotificationImage {
  std::span<const std::uint8_t> rgba;
  int width = 0;
  int height = 0;
};

struct NotificationIdentity {
  std::string app_name;       // shown by the server as the sender
  std::string icon_name;      // an icon of the theme, the application's own
  std::string desktop_entry;  // the application's desktop entry, without ".desktop"
  NotificationImage icon;     // the same icon's pixels; none when empty
};

// Called on the event-loop thread with the tag of the notification the user activated.
using NotificationActivated = std::function<void(const std::string& tag)>;

std::unique_ptr<Service> make_notification_service(NotificationIdentity identity,
                                                   NotificationActivated on_activated);

}  // namespace shell
