// Starting with the desktop session: the XDG autostart entry of the program,
// $XDG_CONFIG_HOME/autostart/<identifier>.desktop, which starts it with "--hidden".
//
// The page switches it on and off through the "autostart" service (operations `enable` and
// `disable`); it never names a path. The entry's Exec is the program file (shell/program_file.h):
// the AppImage file when the program runs as an AppImage, else the program file of this process.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "shell/config.h"
#include "shell/service.h"

namespace velto {

inline constexpr std::string_view hidden_start_argument = "--hidden";

// $XDG_CONFIG_HOME/autostart when XDG_CONFIG_HOME is an absolute path, else
// $HOME/.config/autostart. Read at each call.
std::expected<std::filesystem::path, std::string> autostart_directory();
// The Exec value that starts `program` with "--hidden", quoted and escaped for a desktop entry.
// A path that desktops would not read back (not UTF-8, a control character, "%" or "\\") is
// refused with a message that says so.
std::expected<std::string, std::string> autostart_exec(const std::filesystem::path& program);
// The whole entry, with `program` as its TryExec.
std::string autostart_entry(const shell::AppIdentity& identity, std::string_view exec,
                            const std::filesystem::path& program);

// Writes the entry (replacing an earlier one in one step), or removes it; a missing entry
// counts as removed.
std::expected<void, std::string> enable_autostart(const shell::AppIdentity& identity);
std::expected<void, std::string> disable_autostart(const shell::AppIdentity& identity);

// The "autostart" service: `enable` and `disable`, run on a worker thread.
std::unique_ptr<shell::Service> make_autostart_service();

}  // namespace velto
