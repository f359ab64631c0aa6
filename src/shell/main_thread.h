// Running work on the event-loop thread from any thread.
#pragma once

#include <functional>
#include <future>
#include <type_traits>

namespace shell {

// Marks the calling thread as the event-loop thread (once, at start).
void set_main_thread();
bool on_main_thread();
// Queues `work` to the event loop; returns at once.
void post_to_main_thread(std::function<void()> work);

// Runs `work` on the event-loop thread and waits for its result.
template <class Work>
auto run_on_main_thread(Work&& work) -> std::invoke_result_t<Work> {
  if (on_main_thread()) return work();
  using Result = std::invoke_result_t<Work>;
  auto task = std::make_shared<std::packaged_task<Result()>>(std::forward<Work>(work));
  auto future = task->get_future();
  post_to_main_thread([task] { (*task)(); });
  return future.get();
}

}  // namespace shell
