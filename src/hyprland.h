// Under the Hyprland compositor, asks it through its control socket to make our window floating,
// of its fixed size and centred. Tiling compositors otherwise stretch the fixed-size window into a
// tile.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velto {

// Returns at once. When HYPRLAND_INSTANCE_SIGNATURE is set, starts one detached thread that
// sends the placement commands for a window of `width` x `height`; every failure there is silent.
void place_on_hyprland(int width, int height);

// One request on a fresh connection to the first socket path that accepts one: writes the
// command, reads until the peer closes (or 1 s passes without data). No value: no socket was
// reachable or the command could not be written. A reply that is not UTF-8 is the empty text.
std::optional<std::string> hyprland_request(std::span<const std::string> socket_paths,
                                            std::string_view command);

// The pieces of a placement, exposed for tests.
std::array<std::string, 2> hyprland_socket_paths(std::string_view runtime_dir,
                                                 std::string_view signature);
using HyprlandCommandList = std::array<std::string, 3>;
// List A (the Lua dispatchers) first, then list B (the classic dispatchers).
std::array<HyprlandCommandList, 2> hyprland_command_lists(std::string_view selector, int width,
                                                          int height);
// The attempt loop the placement thread runs: up to 40 attempts, 150 ms before each; ends at the
// first list whose first command is answered "ok" (after sending the rest of that list) or when
// no socket answers.
void run_hyprland_placement(std::span<const std::string> socket_paths,
                            std::span<const HyprlandCommandList> lists);

}  // namespace velto
