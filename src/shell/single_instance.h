// One running copy per D-Bus session bus.
//
// The first copy owns the well-known name <identifier>.SingleInstance and serves
// org.SingleInstance.DBus.ExecuteCallback(as argv, s cwd) at the object path derived from it.
// A later copy hands its arguments and working directory to that method, waits for the reply
// and then has nothing left to do: its caller exits with status 0 before creating any window.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace shell {

inline constexpr std::string_view single_instance_interface = "org.SingleInstance.DBus";
inline constexpr std::string_view single_instance_method = "ExecuteCallback";

// "<identifier>.SingleInstance".
std::string single_instance_bus_name(std::string_view app_identifier);
// "/" + the bus name with every "." turned into "/" and every "-" into "_".
std::string single_instance_object_path(std::string_view bus_name);
// The text as UTF-8, each invalid sequence replaced by U+FFFD.
std::string to_valid_utf8(std::string_view text);

// Runs in the first copy for each later launch, on the service's own thread (not the GTK
// thread); the later copy gets its reply, and exits, once this returns.
using SecondLaunchCallback =
    std::function<void(const std::vector<std::string>& argv, const std::string& cwd)>;

class SingleInstance {
 public:
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  const std::string& bus_name() const;
  const std::string& object_path() const;

 private:
  struct State;
  explicit SingleInstance(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
  friend struct SingleInstanceStarter;
};

struct SingleInstanceClaim {
  enum class Role {
    first_copy,  // `service` holds the name: keep it for the life of the process
    forwarded,   // another copy runs and has handled this launch: exit with status 0 now
    unprotected  // no session bus: run without protection (nothing is reported)
  };
  Role role = Role::unprotected;
  std::unique_ptr<SingleInstance> service;
};

// Call first thing at start-up, before any window exists. `argv` is the program's whole
// argument list, program path first. Errors: the later copy could not reach the running one
// ("failed to forward arguments to the running instance: ...") or could not open its second
// bus connection; start-up then fails with that text.
std::expected<SingleInstanceClaim, std::string> claim_single_instance(
    std::string_view app_identifier, std::span<const char* const> argv,
    SecondLaunchCallback callback);

}  // namespace shell
