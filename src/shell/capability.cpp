/*
 * Decides whether a window's page may run a command. The "plugin:" prefix picks the path: service
 * operations need a permission from a capability that covers the window, other names must be in
 * the host command list and come from a matching window. The results hold views and pointers into
 * the command text and the access table, so both must outlive them.
 */
#include "shell/capability.h"

#include <algorithm>

namespace shell {

bool is_plugin_command(std::string_view command) { return command.starts_with("plugin:"); }

std::optional<PluginCommand> parse_plugin_command(std::string_view command) {
  if (!is_plugin_command(command)) return std::nullopt;
  command.remove_prefix(7);
  auto bar = command.find('|');
  // Both halves must be non-empty. "plugin:window|start_dragging" gives "window" and
  // "start_dragging"; "plugin:window|" gives nothing. Only the first bar splits, so a later one
  // belongs to the operation.
  if (bar == std::string_view::npos || bar == 0 || bar + 1 == command.size()) return std::nullopt;
  return PluginCommand{command.substr(0, bar), command.substr(bar + 1)};
}

bool glob_match(std::string_view pattern, std::string_view text) {
  // Iterative matching with one backtrack point: linear in practice, never exponential.
  std::size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
  // On a mismatch the last star takes one more character and matching resumes after it. For "a*c"
  // against "abcc", the star first takes nothing, then "b", then "bc", after which the final "c"
  // matches and both ends are reached.
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
      ++p;
      ++t;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

std::expected<const Permission*, std::string> admit_plugin_call(
    std::span<const Capability> capabilities, std::string_view window_label,
    std::string_view command) {
  if (auto plugin = parse_plugin_command(command)) {
    for (auto& capability : capabilities) {
      bool window_matches = false;
      for (auto pattern : capability.window_patterns)
        window_matches = window_matches || glob_match(pattern, window_label);
      // A capability that matches the window but lacks the operation does not end the search:
      // permissions add up over all matching capabilities, and the first fitting entry decides the
      // scope.
      if (!window_matches) continue;
      for (auto& permission : capability.permissions)
        if (permission.service == plugin->service && permission.operation == plugin->operation)
          return &permission;
    }
  }
  return std::unexpected("Command " + std::string(command) + " not allowed by ACL");
}

std::expected<Admission, std::string> admit_call(const AccessTable& table,
                                                 std::string_view window_label,
                                                 std::string_view command) {
  // The prefix alone decides, so a malformed plugin name is refused here and is never looked up
  // among the host commands.
  if (is_plugin_command(command)) {
    auto permission = admit_plugin_call(table.capabilities, window_label, command);
    if (!permission) return std::unexpected(permission.error());
    // Parsing again cannot fail, because admission already required a well-formed name.
    return Admission{parse_plugin_command(command), *permission};
  }
  auto& host = table.host_commands;
  bool known = std::find(host.names.begin(), host.names.end(), command) != host.names.end();
  bool window_matches =
      std::any_of(host.window_patterns.begin(), host.window_patterns.end(),
                  [&](auto pattern) { return glob_match(pattern, window_label); });
  if (!known || !window_matches)
    return std::unexpected("Command " + std::string(command) + " not found");
  return Admission{};
}

}  // namespace shell
