/*
 * Runs a repeating GLib timeout whose source pointer sits in a cell shared by the timer and its
 * callback, so whichever ends it first empties the cell and the other leaves it alone.
 */
#include "shell/timer.h"

#include <algorithm>
#include <utility>

#include "shell/carried.h"

namespace shell {

void Timer::start(std::uint64_t ms, std::function<bool()> fire) {
  stop();
  struct Held {
    std::shared_ptr<GSource*> source;
    std::function<bool()> fire;
  };
  // GLib takes a guint interval: without the cap, 5000000000 ms would wrap to 705032704.
  source_ = std::make_shared<GSource*>(
      g_timeout_source_new(static_cast<guint>(std::min<std::uint64_t>(ms, G_MAXUINT))));
  auto held = carry(Held{source_, std::move(fire)});
  g_source_set_callback(
      *source_,
      [](gpointer data) -> gboolean {
        auto& timer = carried<Held>(data);
        // A start() or stop() from inside the function empties this cell, so the reference is not
        // dropped twice below.
        auto source = timer.source;
        if (timer.fire()) return G_SOURCE_CONTINUE;
        // Ended by its function: the context drops the source; this lets go of its own hold.
        if (*source != nullptr) g_source_unref(std::exchange(*source, nullptr));
        return G_SOURCE_REMOVE;
      },
      held.data, held.destroy);
  GMainContext* context = g_main_context_ref_thread_default();
  g_source_attach(*source_, context);
  g_main_context_unref(context);
}

void Timer::stop() {
  if (!source_ || *source_ == nullptr) return;
  GSource* source = std::exchange(*source_, nullptr);
  g_source_destroy(source);
  g_source_unref(source);
}

}  // namespace shell
