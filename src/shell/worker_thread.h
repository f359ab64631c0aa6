// Blocking work (files, child processes) moved off the event loop onto GLib's worker threads.
#pragma once

#include <gio/gio.h>

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "shell/carried.h"
#include "shell/owned.h"

namespace shell {

template <class T>
using WorkResult = std::expected<T, std::string>;

// Runs `work` on a worker thread and hands its result to `done` on the thread-default main
// context of the caller.
template <class T>
void run_in_thread(std::function<WorkResult<T>()> work, std::function<void(WorkResult<T>)> done) {
  struct Job {
    std::function<WorkResult<T>()> work;
    std::function<void(WorkResult<T>)> done;
    std::optional<WorkResult<T>> result;
  };
  auto job = carry(Job{std::move(work), std::move(done), std::nullopt});
  auto task = adopt(g_task_new(
      nullptr, nullptr,
      [](GObject*, GAsyncResult* result, gpointer) {
        auto& finished = carried<Job>(g_task_get_task_data(G_TASK(result)));
        finished.done(std::move(*finished.result));
      },
      nullptr));
  g_task_set_task_data(task.get(), job.data, job.destroy);
  g_task_run_in_thread(task.get(), [](GTask* running, gpointer, gpointer data, GCancellable*) {
    auto& working = carried<Job>(data);
    working.result = working.work();
    g_task_return_boolean(running, TRUE);
  });
}

}  // namespace shell
