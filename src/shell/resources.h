// Objects the page refers to by handle (HTTP requests and bodies, updates), kept until the
// page closes them or the program ends. Used on the event-loop thread only.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "shell/arguments.h"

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

// A resource named by a call's handle argument, with its handle.
template <class T>
struct HeldResource {
  std::uint32_t handle;
  std::shared_ptr<T> resource;
  T* operator->() const { return resource.get(); }
};

enum class Lookup { keep, take };

// The error for a handle under which the table holds no <what>: "<what> id N is invalid".
inline std::string invalid_handle(std::string_view what, std::uint32_t handle) {
  return std::string(what) + " id " + std::to_string(handle) + " is invalid";
}

// The T under the handle in `args[key]`, kept in the table or taken out of it. The errors: the
// argument error of `command`, or invalid_handle when no T is under the handle.
template <class T>
std::expected<HeldResource<T>, std::string> resource_argument(
    ResourceTable& table, const nlohmann::json& args, std::string_view command,
    std::string_view key, std::string_view what, Lookup lookup = Lookup::keep) {
  auto handle = handle_argument(args, command, key);
  if (!handle) return std::unexpected(handle.error());
  auto resource = lookup == Lookup::take ? table.take<T>(*handle) : table.get<T>(*handle);
  if (!resource) return std::unexpected(invalid_handle(what, *handle));
  return HeldResource<T>{*handle, std::move(resource)};
}

}  // namespace shell
