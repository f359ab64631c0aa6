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

}  // namespace shell
