#include "updater/check.h"

#include <glib.h>

#include <string>
#include <utility>

#include "shell/json_reader.h"
#include "shell/timer.h"
#include "updater/endpoint.h"
#include "updater/transfer.h"

namespace updater {
namespace {

std::expected<std::string_view, std::string> os_word() {
#if defined(__linux__)
  return "linux";
#else
  return std::unexpected(
      std::string("Unsupported OS, expected one of `linux`, `darwin` or `windows`."));
#endif
}

std::expected<std::string_view, std::string> arch_word() {
#if defined(__x86_64__)
  return "x86_64";
#elif defined(__aarch64__)
  return "aarch64";
#elif defined(__i386__)
  return "x86";
#elif defined(__arm__)
  return "arm";
#else
  return std::unexpected(
      std::string("Unsupported application architecture, expected one of `x86`, `x86_64`, `arm` or "
                  "`aarch64`."));
#endif
}

struct CheckRun {
  std::shared_ptr<const UpdaterOptions> options;
  CheckRequest request;
  Done<std::optional<Update>> done;
  std::string os;
  std::string arch;
  std::size_t next_endpoint = 0;
  std::optional<std::string> remembered_error;
  std::shared_ptr<Exchange> exchange;
  std::string body;
  shell::Timer deadline;
  bool finished = false;

  void answer(std::expected<std::optional<Update>, std::string> result) {
    if (std::exchange(finished, true)) return;
    if (exchange) g_cancellable_cancel(exchange->cancellable.get());
    exchange.reset();
    auto answered = std::move(done);
    answered(std::move(result));
  }
};

void finish_check(const std::shared_ptr<CheckRun>& run, std::optional<ReleaseManifest> manifest);
void ask_next_endpoint(const std::shared_ptr<CheckRun>& run);

void read_manifest(const std::shared_ptr<CheckRun>& run) {
  read_piece(run->exchange, [run](std::expected<GBytes*, std::string> piece) {
    if (run->finished) return;
    if (!piece) {
      run->remembered_error = piece.error();
      return ask_next_endpoint(run);
    }
    gsize size = 0;
    auto* data = static_cast<const char*>(g_bytes_get_data(*piece, &size));
    if (size > 0) {
      if (run->body.size() + size > run->options->max_manifest_bytes) {
        run->remembered_error =
            "the release JSON is larger than " + size_text(run->options->max_manifest_bytes);
        return ask_next_endpoint(run);
      }
      run->body.append(data, size);
      return read_manifest(run);
    }
    auto json = shell::read_json(run->body);
    run->body.clear();
    if (!json) {
      run->remembered_error = json.error().too_deep ? "the release JSON is " + json.error().text
                                                    : "the release JSON could not be parsed";
      return ask_next_endpoint(run);
    }
    auto manifest = parse_manifest(*json);
    if (!manifest) {
      run->remembered_error = manifest.error();
      return ask_next_endpoint(run);
    }
    run->remembered_error.reset();
    finish_check(run, std::move(*manifest));
  });
}

void ask_next_endpoint(const std::shared_ptr<CheckRun>& run) {
  run->exchange.reset();
  auto& options = *run->options;
  if (run->next_endpoint >= options.endpoints.size()) return finish_check(run, std::nullopt);
  const auto& endpoint = options.endpoints[run->next_endpoint++];
  std::string bundle_type =
      options.package_kind ? std::string(package_kind_word(*options.package_kind)) : "unknown";
  auto url = fill_endpoint(
      endpoint,
      {options.current_version, run->request.target.value_or(run->os), run->arch, bundle_type});
  auto exchange = start_exchange(options, url, run->request.request, "application/json");
  if (!exchange) return run->answer(std::unexpected(exchange.error()));
  run->exchange = *exchange;
  send(run->exchange, [run](std::expected<void, std::string> sent) {
    if (run->finished) return;
    if (!sent) {
      run->remembered_error = sent.error();
      return ask_next_endpoint(run);
    }
    guint status = soup_message_get_status(run->exchange->message.get());
    if (!is_success(status)) return ask_next_endpoint(run);
    if (status == SOUP_STATUS_NO_CONTENT) return run->answer(std::optional<Update>());
    read_manifest(run);
  });
}

void finish_check(const std::shared_ptr<CheckRun>& run, std::optional<ReleaseManifest> manifest) {
  if (run->remembered_error) return run->answer(std::unexpected(*run->remembered_error));
  if (!manifest)
    return run->answer(
        std::unexpected(std::string("Could not fetch a valid release JSON from the remote")));
  auto& options = *run->options;
  auto current = parse_semver(options.current_version);
  if (!current) return run->answer(std::unexpected("invalid current version: " + current.error()));
  auto order = compare_versions(manifest->semver, *current);
  bool wanted = options.allow_downgrades ? order != 0 : order > 0;
  if (!wanted) return run->answer(std::optional<Update>());

  std::optional<std::string> kind_word;
  if (options.package_kind) kind_word = std::string(package_kind_word(*options.package_kind));
  auto candidates = candidate_platforms(run->request.target, run->os, run->arch, kind_word);
  auto download = choose_download(*manifest, candidates, run->request.target);
  if (!download) return run->answer(std::unexpected(download.error()));
  run->answer(std::optional<Update>(Update{options.current_version, std::move(*manifest),
                                           std::move(*download), run->request.request}));
}

}  // namespace

void check_for_update(std::shared_ptr<const UpdaterOptions> options, CheckRequest request,
                      Done<std::optional<Update>> done) {
  if (options->endpoints.empty())
    return done(std::unexpected(std::string("Updater does not have any endpoints set.")));
  for (auto& endpoint : options->endpoints) {
    const char* scheme = g_uri_peek_scheme(endpoint.c_str());
    bool secure = scheme != nullptr && g_str_equal(scheme, "https");
    if (!secure && !options->insecure_transport)
      return done(std::unexpected(
          std::string("The configured updater endpoint must use a secure protocol like `https`.")));
  }
  auto os = os_word();
  if (!os) return done(std::unexpected(os.error()));
  auto arch = arch_word();
  if (!arch) return done(std::unexpected(arch.error()));
  auto run = std::make_shared<CheckRun>();
  run->options = options;
  run->request = std::move(request);
  run->done = std::move(done);
  run->os = *os;
  run->arch = *arch;
  std::weak_ptr<CheckRun> weak = run;
  run->deadline.start(options->check_deadline_ms, [weak] {
    if (auto live = weak.lock()) {
      live->answer(std::unexpected("the update check did not finish within " +
                                   seconds_text(live->options->check_deadline_ms)));
    }
    return false;
  });
  ask_next_endpoint(run);
}

}  // namespace updater
