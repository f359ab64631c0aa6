// Objects the page refers to by handle (HTTP requests and bodies, updates), kept until the
// page closes them or the program ends. Used on the event-loop thread only.
#pragma once

#include <cstdint>
#include <map>
#include <memory>

namespace shell {

class Resource {
 public:
  virtual ~Resource() = default;
};

class ResourceTable {
 public:
  std::uint32_t add(std::shared_ptr<Resource> resource) {
    auto handle = next_handle_++;
    resources_.emplace(handle, std::move(resource));
    return handle;
  }

  // The resource under `handle` if it exists and is a T.
  template <class T>
  std::shared_ptr<T> get(std::uint32_t handle) const {
    auto it = resources_.find(handle);
    return it == resources_.end() ? nullptr : std::dynamic_pointer_cast<T>(it->second);
  }

  template <class T>
  std::shared_ptr<T> take(std::uint32_t handle) {
    auto resource = get<T>(handle);
    if (resource) resources_.erase(handle);
    return resource;
  }

  bool close(std::uint32_t handle) { return resources_.erase(handle) > 0; }
  std::size_t size() const { return resources_.size(); }

 private:
  std::uint32_t next_handle_ = 1;
  std::map<std::uint32_t, std::shared_ptr<Resource>> resources_;
};

}  // namespace shell
