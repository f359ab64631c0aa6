// A GLib timer that goes with its holder, for the asynchronous units of the host.
#pragma once

#include <glib.h>

#include <cstdint>
#include <functional>
#include <memory>

namespace shell {

// A timer on the thread-default main context of the caller of start(), that goes with its holder.
// Its function holds only weak references to what it acts on (and may end the holder).
class Timer {
 public:
  Timer() = default;
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;
  ~Timer() { stop(); }
  // `fire` runs every `ms` while it answers true; a running timer is replaced.
  void start(std::uint64_t ms, std::function<bool()> fire);
  void stop();

 private:
  // The attached source while it runs; shared with the source's callback, which may outlive
  // this object (its function may end the holder).
  std::shared_ptr<GSource*> source_;
};

}  // namespace shell
