#include "autostart.h"

#include <gio/gio.h>
#include <glib/gstdio.h>

#include <cerrno>
#include <cstdlib>
#include <optional>

#include "shell/application.h"
#include "shell/program_file.h"
#include "shell/try.h"
#include "shell/worker_thread.h"

namespace velto {
namespace {

// One of these in an argument makes exec_argument quote the whole of it. "%" is absent because
// doubling it is enough without quotes.
constexpr std::string_view exec_reserved = " \t\n\"'\\><~|&;$*?#()`";

std::string entry_file_name(const shell::AppIdentity& identity) {
  return std::string(identity.identifier) + ".desktop";
}

std::expected<std::filesystem::path, std::string> entry_path(const shell::AppIdentity& identity) {
  return VELTO_TRY(autostart_directory()) / entry_file_name(identity);
}

// One argument of an Exec key: quoted when it holds a reserved character, with the characters
// that stay special inside quotes escaped. (No "%" or "\\" gets here: see entry_cannot_hold.)
std::string exec_argument(std::string_view argument) {
  bool quote = argument.find_first_of(exec_reserved) != std::string_view::npos;
  std::string out;
  if (quote) out += '"';
  for (char c : argument) {
    if (quote && (c == '"' || c == '`' || c == '$')) out += '\\';
    out += c;
  }
  if (quote) out += '"';
  return out;
}

// Why an entry cannot name `path`, if it cannot. The desktop-entry rules let "%%" and "\\"
// stand for "%" and "\", but GLib's reader and systemd's autostart generator look for the file
// under the written form and do not find it; a control character breaks the line.
std::optional<std::string> entry_cannot_hold(const std::string& path) {
  if (!g_utf8_validate(path.data(), static_cast<gssize>(path.size()), nullptr))
    return "its path is not UTF-8";
  for (unsigned char c : path)
    if (c < 0x20 || c == 0x7f) return "its path holds a control character";
  if (path.find_first_of("%\\") != std::string::npos)
    return "desktops cannot read \"%\" or \"\\\" in its path";
  return std::nullopt;
}

// The escapes of a desktop entry's string values, applied over the Exec quoting.
std::string string_value(std::string_view text) {
  std::string out;
  for (char c : text) {
    // Only the backslash is rewritten. The text must hold no line break, which would end the key's
    // line early.
    if (c == '\\') out += '\\';
    out += c;
  }
  return out;
}

}  // namespace

std::expected<std::filesystem::path, std::string> autostart_directory() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  // An empty or relative value counts as unset and falls through to HOME.
  if (config != nullptr && config[0] == '/') return std::filesystem::path(config) / "autostart";
  const char* home = std::getenv("HOME");
  if (home == nullptr || home[0] != '/')
    return std::unexpected(std::string("no configuration folder: HOME is not set"));
  return std::filesystem::path(home) / ".config" / "autostart";
}

std::expected<std::string, std::string> autostart_exec(const std::filesystem::path& program) {
  const std::string& path = program.native();
  if (auto reason = entry_cannot_hold(path))
    return std::unexpected("Velto cannot start with the session from " + path + ": " + *reason);
  return string_value(exec_argument(path) + " " + std::string(hidden_start_argument));
}

std::string autostart_entry(const shell::AppIdentity& identity, std::string_view exec,
                            const std::filesystem::path& program) {
  std::string entry = "[Desktop Entry]\n";
  entry += "Type=Application\n";
  entry += "Name=" + string_value(identity.product_name) + "\n";
  entry += "Comment=" + string_value(identity.description) + "\n";
  entry += "Exec=" + std::string(exec) + "\n";
  // Desktops skip the entry once the program file is gone.
  entry += "TryExec=" + string_value(program.native()) + "\n";
  entry += "Icon=" + string_value(identity.identifier) + "\n";
  entry += "Terminal=false\n";
  entry += "X-GNOME-Autostart-enabled=true\n";
  return entry;
}

std::expected<void, std::string> enable_autostart(const shell::AppIdentity& identity) {
  auto program = VELTO_TRY(shell::program_file());
  auto exec = VELTO_TRY(autostart_exec(program.path));
  auto path = VELTO_TRY(entry_path(identity));
  if (g_mkdir_with_parents(path.parent_path().c_str(), 0700) != 0)
    return std::unexpected("cannot create " + path.parent_path().string() + ": " +
                           g_strerror(errno));
  std::string entry = autostart_entry(identity, exec, program.path);
  g_autoptr(GError) error = nullptr;
  if (!g_file_set_contents_full(path.c_str(), entry.data(), static_cast<gssize>(entry.size()),
                                G_FILE_SET_CONTENTS_CONSISTENT, 0644, &error))
    return std::unexpected(std::string(error->message));
  return {};
}

std::expected<void, std::string> disable_autostart(const shell::AppIdentity& identity) {
  auto path = VELTO_TRY(entry_path(identity));
  if (g_unlink(path.c_str()) != 0 && errno != ENOENT)
    return std::unexpected("cannot remove " + path.string() + ": " + g_strerror(errno));
  return {};
}

namespace {

// The file work runs on GLib's worker threads; the answer comes back on the event-loop thread.
class AutostartService final : public shell::Service {
 public:
  std::string_view name() const override { return "autostart"; }
  void call(shell::Application& app, const shell::Call& call, shell::Reply reply) override {
    bool enable = call.operation == "enable";
    if (!enable && call.operation != "disable") return reply(shell::unknown_operation(call));
    const shell::AppIdentity* identity = &app.config().identity;
    shell::run_in_thread<void>(
        [identity, enable] {
          return enable ? enable_autostart(*identity) : disable_autostart(*identity);
        },
        [reply = std::move(reply)](std::expected<void, std::string> done) {
          reply(shell::void_result(std::move(done)));
        });
  }
};

}  // namespace

std::unique_ptr<shell::Service> make_autostart_service() {
  return std::make_unique<AutostartService>();
}

}  // namespace velto
