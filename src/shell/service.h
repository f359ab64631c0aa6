// A shell service: a named set of operations the page calls as "plugin:<service>|<operation>".
#pragma once

#include <expected>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "shell/config.h"

namespace shell {

class Application;

using CallResult = std::expected<nlohmann::json, std::string>;
// Answers a call. The Reply a service is handed may be called from any thread, and more than
// once: the first answer goes to the page (on the event-loop thread), later ones are dropped.
using Reply = std::function<void(CallResult)>;

struct Call {
  std::string command;                     // the full name as the page sent it
  std::string operation;                   // for a service operation: the part after "|"
  nlohmann::json args;                     // an object
  std::string window_label;                // the calling window
  const Permission* permission = nullptr;  // what admitted a service call, with its scope
};

class Service {
 public:
  virtual ~Service() = default;
  virtual std::string_view name() const = 0;
  // Runs when the application starts the service: services given before the build start
  // in order before any window exists; services added later start when they are added.
  virtual std::expected<void, std::string> start(Application&) { return {}; }
  virtual void call(Application& app, const Call& call, Reply reply) = 0;
};

// The answer of an operation that gives nothing back: null, or its error.
inline CallResult void_result(std::expected<void, std::string> done) {
  if (!done) return std::unexpected(done.error());
  return nullptr;
}

// The answer for an operation that a service does not provide.
inline CallResult unknown_operation(const Call& call) {
  return std::unexpected("command " + call.operation + " not found");
}

}  // namespace shell
