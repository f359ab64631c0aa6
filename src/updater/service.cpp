/*
 * Connects the page's updater operations to UpdaterClient and turns its results into replies. A
 * check stores the update it finds in the resource table and hands out its handle; download looks
 * that handle up, and install needs it together with a handle to downloaded bytes.
 * download_and_install passes the file straight on without a second handle. Both install paths
 * meet in finish_install, which can hand the reply to the process service for a restart.
 * program_options builds the client's settings from the program's configuration.
 */
#include "updater/service.h"

#include <glib.h>

#include <algorithm>
#include <cstdlib>

#include "shell/application.h"
#include "shell/arguments.h"
#include "shell/http_headers.h"
#include "shell/program_file.h"
#include "updater/install.h"
#include "updater/transfer.h"

namespace updater {
namespace {

// Keeps a found update under its handle, so that download and install use what check received and
// the page passes only a number.
struct UpdateResource final : shell::Resource {
  explicit UpdateResource(Update u) : update(std::move(u)) {}
  Update update;
};

// A verified download; its file goes when the handle is closed or the install consumed it.
struct BytesResource final : shell::Resource {
  explicit BytesResource(std::shared_ptr<const DownloadedFile> f) : file(std::move(f)) {}
  std::shared_ptr<const DownloadedFile> file;
};

// The update as the page sees it; `installable`: whether this program can put it in place.
nlohmann::json update_record(const Update& update, std::uint32_t rid, bool installable) {
  auto& manifest = update.manifest;
  // A missing date or body is sent as null, so the page finds the same keys in each record.
  return {{"rid", rid},
          {"currentVersion", update.current_version},
          {"version", manifest.version},
          {"date", manifest.date ? nlohmann::json(*manifest.date) : nlohmann::json(nullptr)},
          {"body", manifest.notes ? nlohmann::json(*manifest.notes) : nlohmann::json(nullptr)},
          {"rawJson", manifest.raw},
          {"installable", installable}};
}

// headers: [[name, value], ...] or {name: value}; timeout: milliseconds; proxy: an address.
std::expected<RequestSettings, std::string> request_settings(const shell::Call& call) {
  // A key that is absent or null leaves its setting unset; a present value of the wrong type fails
  // the whole call.
  RequestSettings settings;
  const auto& args = call.args;
  const std::string& op = call.operation;
  if (auto headers = args.find("headers"); headers != args.end() && !headers->is_null()) {
    // Names and values are checked before they are stored, because start_exchange appends request
    // headers without a further check.
    auto add = [&settings](const nlohmann::json& name, const nlohmann::json& value) {
      if (!name.is_string() || !value.is_string()) return false;
      auto& key = name.get_ref<const std::string&>();
      auto& text = value.get_ref<const std::string&>();
      if (!shell::is_header_name(key) || !shell::is_header_value(text)) return false;
      settings.headers.emplace_back(key, text);
      return true;
    };
    bool valid = headers->is_array() || headers->is_object();
    // The size test guards pair[0] and pair[1], and after one bad pair valid stays false and the
    // rest are skipped. A repeated name stays as two entries.
    if (headers->is_array())
      for (auto& pair : *headers)
        valid = valid && pair.is_array() && pair.size() == 2 && add(pair[0], pair[1]);
    if (headers->is_object())
      for (auto& [name, value] : headers->items()) valid = valid && add(name, value);
    if (!valid)
      return std::unexpected(shell::argument_error(op, "headers", "[[name, value], ...]"));
  }
  if (auto timeout = args.find("timeout"); timeout != args.end() && !timeout->is_null()) {
    // Only a non-negative whole number passes: 1500 does, while -1, 1.5 and a quoted 1500 are
    // refused.
    if (!timeout->is_number_unsigned())
      return std::unexpected(shell::argument_error(op, "timeout", "milliseconds"));
    settings.timeout_ms = timeout->get<std::uint64_t>();
  }
  if (auto proxy = args.find("proxy"); proxy != args.end() && !proxy->is_null()) {
    if (!proxy->is_string())
      return std::unexpected(shell::argument_error(op, "proxy", "an address"));
    settings.proxy = proxy->get<std::string>();
  }
  return settings;
}

// Anything but a boolean true means no restart; unlike in request_settings, a wrong type is not an
// error.
bool restart_flag(const shell::Call& call) {
  auto flag = call.args.find("restartAfterInstall");
  return flag != call.args.end() && flag->is_boolean() && flag->get<bool>();
}

// One client serves all calls. The callbacks given to it hold this object and the application by
// plain pointer or reference, so both must outlive any work still running.
class UpdaterService final : public shell::Service {
 public:
  explicit UpdaterService(UpdaterOptions options) : client_(std::move(options)) {}
  std::string_view name() const override { return "updater"; }

  void call(shell::Application& app, const shell::Call& call, shell::Reply reply) override {
    const auto& op = call.operation;
    if (op == "check") return check(app, call, std::move(reply));
    if (op == "download") return download(app, call, std::move(reply), false);
    if (op == "download_and_install") return download(app, call, std::move(reply), true);
    if (op == "install") return install(app, call, std::move(reply));
    reply(shell::unknown_operation(call));
  }

 private:
  void check(shell::Application& app, const shell::Call& call, shell::Reply reply) {
    auto settings = request_settings(call);
    if (!settings) return reply(std::unexpected(settings.error()));
    CheckRequest request{std::move(*settings), std::nullopt};
    if (auto target = call.args.find("target"); target != call.args.end() && !target->is_null()) {
      if (!target->is_string())
        return reply(std::unexpected(shell::argument_error("check", "target", "a string")));
      request.target = target->get<std::string>();
    }
    // Three answers are possible: an error text, null when there is no update, or the record with
    // a fresh handle.
    client_.check(std::move(request), [this, &app, reply = std::move(reply)](
                                          std::expected<std::optional<Update>, std::string> found) {
      if (!found) return reply(std::unexpected(found.error()));
      if (!*found) return reply(nullptr);
      auto resource = std::make_shared<UpdateResource>(std::move(**found));
      // The address is taken first because the move into the table empties resource; the object
      // itself stays where it is.
      auto* update = &resource->update;
      auto rid = app.resources().add(std::move(resource));
      reply(update_record(*update, rid, can_install(client_.options())));
    });
  }

  // The handle, the channel and the settings are checked before the transfer starts, so a bad
  // argument costs no traffic.
  void download(shell::Application& app, const shell::Call& call, shell::Reply reply,
                bool then_install) {
    auto update = shell::resource_argument<UpdateResource>(app.resources(), call.args,
                                                           call.operation, "rid", "update");
    if (!update) return reply(std::unexpected(update.error()));
    auto channel = app.channel_argument(call, "onEvent");
    if (!channel) return reply(std::unexpected(channel.error()));
    auto settings = request_settings(call);
    if (!settings) return reply(std::unexpected(settings.error()));
    // The completion callback does not keep call, so the flag is read now.
    bool restart = restart_flag(call);
    auto events = [channel = *channel](const nlohmann::json& event) { channel->send(event); };
    client_.download(
        (*update)->update, std::move(*settings), std::move(events),
        [this, &app, held = update->resource, then_install, restart, reply = std::move(reply)](
            std::expected<std::shared_ptr<const DownloadedFile>, std::string> file) mutable {
          // held shares ownership of the update, so finish_install can still use it if the page
          // closes the handle during the transfer.
          if (!file) return reply(std::unexpected(file.error()));
          if (!then_install)
            return reply(app.resources().add(std::make_shared<BytesResource>(std::move(*file))));
          finish_install(app, held->update, std::move(*file), restart, std::move(reply));
        });
  }

  void install(shell::Application& app, const shell::Call& call, shell::Reply reply) {
    auto& table = app.resources();
    // Both handles are read before either is looked up, so that a bad one takes nothing.
    auto update_rid = shell::handle_argument(call.args, "install", "updateRid");
    if (!update_rid) return reply(std::unexpected(update_rid.error()));
    auto bytes_rid = shell::handle_argument(call.args, "install", "bytesRid");
    if (!bytes_rid) return reply(std::unexpected(bytes_rid.error()));
    auto update = shell::resource_argument<UpdateResource>(table, call.args, "install", "updateRid",
                                                           "update");
    if (!update) return reply(std::unexpected(update.error()));
    // The bytes are consumed: a second install needs a second download.
    auto bytes = shell::resource_argument<BytesResource>(table, call.args, "install", "bytesRid",
                                                         "bytes", shell::Lookup::take);
    if (!bytes) return reply(std::unexpected(bytes.error()));
    finish_install(app, (*update)->update, (*bytes)->file, restart_flag(call), std::move(reply));
  }

  void finish_install(shell::Application& app, const Update& update,
                      std::shared_ptr<const DownloadedFile> file, bool restart,
                      shell::Reply reply) {
    client_.install(
        update, std::move(file),
        [&app, restart, reply = std::move(reply)](std::expected<void, std::string> done) {
          if (!done) return reply(std::unexpected(done.error()));
          auto* process = restart ? app.find_service("process") : nullptr;
          // Without a restart request, or without a process service, the finished install is
          // answered with null.
          if (process == nullptr) return reply(nullptr);
          // Builds a restart call by hand, as if it came from the main window. The process service
          // gets its own copy of reply and is the one to answer, so nothing here replies after it.
          shell::Call again;
          again.command = "plugin:process|restart";
          again.operation = "restart";
          again.args = nlohmann::json::object();
          again.window_label = "main";
          process->call(app, again, reply);
        });
  }

  UpdaterClient client_;
};

}  // namespace

UpdaterOptions program_options(const shell::AppConfig& config, bool insecure_transport) {
  UpdaterOptions options;
  // The endpoints are filled in first because the transport rule below tests them: one loopback
  // and one remote endpoint switch plain http off for both.
  for (auto endpoint : config.updater.endpoints) options.endpoints.emplace_back(endpoint);
  // Plain http only ever reaches a service on this machine.
  insecure_transport =
      insecure_transport && std::ranges::all_of(options.endpoints, is_loopback_address);
  options.public_key = config.updater.public_key;
  options.current_version = config.identity.version;
  // A release signed without its version could be announced as any newer one.
  options.require_signed_version = true;
  options.insecure_transport = insecure_transport;
  options.package_kind = package_kind();
  // Only an AppImage is replaced by the program itself; packages go through their installer.
  options.program_path = []() -> std::optional<std::filesystem::path> {
    // No recorded file and a file that is not an AppImage both give no path.
    auto file = shell::program_file();
    if (!file || !file->appimage) return std::nullopt;
    return file->path;
  };
  return options;
}

std::unique_ptr<shell::Service> make_updater_service(UpdaterOptions options) {
  return std::make_unique<UpdaterService>(std::move(options));
}

}  // namespace updater
