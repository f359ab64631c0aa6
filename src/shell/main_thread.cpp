#include "shell/main_thread.h"

#include <glib.h>

#include <thread>

#include "shell/carried.h"
#include "shell/owned.h"

namespace shell {
namespace {
std::thread::id main_thread_id;
}

void set_main_thread() { main_thread_id = std::this_thread::get_id(); }
bool on_main_thread() { return std::this_thread::get_id() == main_thread_id; }

void post_to_main_thread(std::function<void()> work) {
  // Always through the queue, never run at once: g_main_context_invoke would run the work on
  // the calling thread whenever that thread can acquire the default context.
  auto task = carry(std::move(work));
  Owned<GSource, &g_source_unref> source{g_idle_source_new()};
  g_source_set_priority(source.get(), G_PRIORITY_DEFAULT);
  g_source_set_callback(
      source.get(),
      [](gpointer data) -> gboolean {
        carried<std::function<void()>>(data)();
        return G_SOURCE_REMOVE;
      },
      task.data, task.destroy);
  g_source_attach(source.get(), g_main_context_default());
}

}  // namespace shell
