#include "shell/main_thread.h"

#include <glib.h>

#include "shell/carried.h"

#include <thread>

namespace shell {
namespace {
std::thread::id main_thread_id;
}

void set_main_thread() { main_thread_id = std::this_thread::get_id(); }
bool on_main_thread() { return std::this_thread::get_id() == main_thread_id; }

void post_to_main_thread(std::function<void()> work) {
  auto task = carry(std::move(work));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        carried<std::function<void()>>(data)();
        return G_SOURCE_REMOVE;
      },
      task.data, task.destroy);
}

}  // namespace shell
