#include "shell/timer.h"

#include <algorithm>
#include <utility>

#include "shell/carried.h"

namespace shell {

void Timer::start(std::uint64_t ms, std::function<bool()> fire) {
  stop();
  struct Held {
    std::shared_ptr<guint> id;
    std::function<bool()> fire;
  };
  id_ = std::make_shared<guint>(0);
  auto held = carry(Held{id_, std::move(fire)});
  *id_ = g_timeout_add_full(
      G_PRIORITY_DEFAULT, static_cast<guint>(std::min<std::uint64_t>(ms, G_MAXUINT)),
      [](gpointer data) -> gboolean {
        auto& timer = carried<Held>(data);
        auto id = timer.id;
        if (timer.fire()) return G_SOURCE_CONTINUE;
        *id = 0;
        return G_SOURCE_REMOVE;
      },
      held.data, held.destroy);
}

void Timer::stop() {
  if (id_ && *id_ != 0) g_source_remove(std::exchange(*id_, 0));
}

}  // namespace shell
