// The capability check: which shell service operations a window's page may call.
#pragma once

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "shell/config.h"

namespace shell {

// "plugin:<service>|<operation>", the name under which the page calls a service operation.
struct PluginCommand {
  std::string_view service;
  std::string_view operation;
};

bool is_plugin_command(std::string_view command);
std::optional<PluginCommand> parse_plugin_command(std::string_view command);

// "*" matches any run of characters, "?" one character; everything else matches itself.
bool glob_match(std::string_view pattern, std::string_view text);

// The permission admitting `command` for the window labelled `window_label`, or the refusal
// "Command <command> not allowed by ACL".
std::expected<const Permission*, std::string> admit_plugin_call(
    std::span<const Capability> capabilities, std::string_view window_label,
    std::string_view command);

// The program's own commands: bare names, matched byte for byte, that the windows matching
// `window_patterns` call without a permission entry.
struct HostCommands {
  std::span<const std::string_view> names;
  std::span<const std::string_view> window_patterns;
};

// Who may call what: the one table every page call is checked against.
struct AccessTable {
  std::span<const Capability> capabilities;
  HostCommands host_commands;
};

// What admitted a call: a host command (no permission), or a service operation with the
// permission (and scope) it runs under.
struct Admission {
  std::optional<PluginCommand> service_call;
  const Permission* permission = nullptr;
};

// The one check of a page call. A host command called from one of its windows is admitted; to
// any other caller it does not exist ("Command <name> not found"), like every unknown name. A
// service operation is admitted by the capabilities (see admit_plugin_call).
std::expected<Admission, std::string> admit_call(const AccessTable& table,
                                                 std::string_view window_label,
                                                 std::string_view command);

}  // namespace shell
