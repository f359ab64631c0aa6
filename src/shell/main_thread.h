// Running work on the event-loop thread from any thread.
#pragma once

#include <functional>
#include <future>
#include <memory>
#include <type_traits>
#include <utility>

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

// Deletes on the event-loop thread: at once there, posted from any other thread. For objects
// holding references that only the event-loop thread may release (the web engine's).
struct DeleteOnMainThread {
  template <class T>
  void operator()(T* object) const {
    if (on_main_thread()) {
      delete object;
      return;
    }
    post_to_main_thread([object] { delete object; });
  }
};

// A shared object destroyed on the event-loop thread, whichever thread lets go of it last.
template <class T, class... Args>
std::shared_ptr<T> make_main_thread_shared(Args&&... args) {
  return std::shared_ptr<T>(std::make_unique<T>(std::forward<Args>(args)...).release(),
                            DeleteOnMainThread{});
}

}  // namespace shell
