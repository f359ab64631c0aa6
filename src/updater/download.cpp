#include "updater/download.h"

#include <glib.h>

#include <algorithm>
#include <deque>
#include <optional>
#include <string>
#include <utility>

#include "shell/timer.h"
#include "shell/try.h"
#include "shell/worker_thread.h"
#include "updater/minisign.h"
#include "updater/transfer.h"

namespace updater {
namespace {

namespace fs = std::filesystem;

struct DownloadRun {
  std::shared_ptr<const UpdaterOptions> options;
  std::string announced_version;
  std::string signature;
  EventSink events;
  Done<std::shared_ptr<const DownloadedFile>> done;
  std::shared_ptr<Exchange> exchange;
  std::shared_ptr<UpdateAttempt> attempt;
  StreamingBlake2b hash;
  std::optional<std::uint64_t> content_length;
  std::uint64_t received = 0;
  std::uint64_t received_at_last_look = 0;
  shell::Timer progress;
  shell::Timer floor;
  std::deque<std::uint64_t> floor_samples;

  void fail(std::string error) {
    progress.stop();
    floor.stop();
    if (exchange) g_cancellable_cancel(exchange->cancellable.get());
    exchange.reset();
    done(std::unexpected(std::move(error)));
  }
};

void verify_download(const std::shared_ptr<DownloadRun>& run) {
  auto options = run->options;
  auto file = std::make_shared<const DownloadedFile>(std::move(run->attempt));
  auto hash = run->hash.finish();
  auto version = run->announced_version;
  auto signature = run->signature;
  shell::run_in_thread<std::shared_ptr<const DownloadedFile>>(
      [options, file, hash, version,
       signature]() -> std::expected<std::shared_ptr<const DownloadedFile>, std::string> {
        // Mapped, not read: an "ED" signature needs only the hash, and a legacy "Ed" one reads
        // the pages from the file as it goes.
        g_autoptr(GError) error = nullptr;
        g_autoptr(GMappedFile) mapped = g_mapped_file_new(file->path().c_str(), FALSE, &error);
        if (mapped == nullptr) return std::unexpected(std::string(error->message));
        SignedData data{{reinterpret_cast<const std::uint8_t*>(g_mapped_file_get_contents(mapped)),
                         g_mapped_file_get_length(mapped)},
                        hash};
        VELTO_TRY(verify_update(options->public_key, signature, data, version,
                                options->require_signed_version));
        return file;
      },
      std::move(run->done));
}

void read_download(const std::shared_ptr<DownloadRun>& run) {
  read_piece(run->exchange, [run](std::expected<GBytes*, std::string> piece) {
    if (!piece) return run->fail(piece.error());
    gsize size = 0;
    auto* bytes = static_cast<const std::uint8_t*>(g_bytes_get_data(*piece, &size));
    if (size == 0) {
      run->progress.stop();
      run->floor.stop();
      run->exchange.reset();
      if (run->content_length && run->received != *run->content_length)
        return run->done(std::unexpected(
            std::string("the download ended before the length its Content-Length announced")));
      if (auto finished = run->attempt->finish_download(); !finished)
        return run->done(std::unexpected(finished.error()));
      run->events({{"event", "Finished"}});
      return verify_download(run);
    }
    run->received += size;
    if (run->content_length && run->received > *run->content_length)
      return run->fail("the download is longer than its Content-Length");
    if (run->received > run->options->max_download_bytes)
      return run->fail("the download is larger than " +
                       size_text(run->options->max_download_bytes));
    if (auto written = run->attempt->write_download({bytes, size}); !written)
      return run->fail(written.error());
    run->hash.update({bytes, size});
    run->events({{"event", "Progress"}, {"data", {{"chunkLength", size}}}});
    read_download(run);
  });
}

// The minimum-progress rule: each window of time must bring progress_min_bytes.
void watch_progress(const std::shared_ptr<DownloadRun>& run) {
  std::weak_ptr<DownloadRun> weak = run;
  run->progress.start(run->options->progress_window_ms, [weak] {
    auto live = weak.lock();
    if (!live || !live->exchange) return false;
    auto arrived = live->received - live->received_at_last_look;
    live->received_at_last_look = live->received;
    if (arrived >= live->options->progress_min_bytes) return true;
    live->exchange->fail("the download stalled: fewer than " +
                         size_text(live->options->progress_min_bytes) + " arrived in " +
                         seconds_text(live->options->progress_window_ms));
    return false;
  });
}

// The response's content coding when it is one the download did not ask for (anything but
// identity), as short printable text for the error.
std::optional<std::string> unasked_content_coding(SoupMessageHeaders* headers) {
  const char* coding = soup_message_headers_get_list(headers, "Content-Encoding");
  if (coding == nullptr) return std::nullopt;
  g_autofree char* trimmed = g_strstrip(g_strdup(coding));
  if (g_ascii_strcasecmp(trimmed, "identity") == 0 || *trimmed == '\0') return std::nullopt;
  std::string shown;
  for (const char* c = trimmed; *c != '\0' && shown.size() < 40; ++c)
    shown += g_ascii_isprint(*c) ? *c : '?';
  return shown;
}

// The overall floor: over any floor window the download must average floor_bytes_per_second.
// The received count is sampled six times a window; the oldest sample is one window old.
void watch_floor(const std::shared_ptr<DownloadRun>& run) {
  constexpr std::uint64_t samples_per_window = 6;
  std::weak_ptr<DownloadRun> weak = run;
  auto step = std::max<std::uint64_t>(run->options->floor_window_ms / samples_per_window, 1);
  run->floor_samples.push_back(0);
  run->floor.start(step, [weak] {
    auto live = weak.lock();
    if (!live || !live->exchange) return false;
    auto& samples = live->floor_samples;
    samples.push_back(live->received);
    if (samples.size() <= samples_per_window) return true;
    auto arrived = samples.back() - samples.front();
    samples.pop_front();
    const auto& o = *live->options;
    if (arrived * 1000 >= o.floor_bytes_per_second * o.floor_window_ms) return true;
    live->exchange->fail("the download is too slow: less than " +
                         size_text(o.floor_bytes_per_second) + "/s over " +
                         seconds_text(o.floor_window_ms));
    return false;
  });
}

}  // namespace

void download_update(std::shared_ptr<const UpdaterOptions> options, const Update& update,
                     RequestSettings extra, EventSink events,
                     Done<std::shared_ptr<const DownloadedFile>> done) {
  RequestSettings request = update.request;
  request.headers.insert(request.headers.end(), extra.headers.begin(), extra.headers.end());
  if (extra.timeout_ms) request.timeout_ms = extra.timeout_ms;
  auto exchange =
      start_exchange(*options, update.download.url, request, "application/octet-stream", true);
  if (!exchange) return done(std::unexpected(exchange.error()));
  auto run = std::make_shared<DownloadRun>();
  run->options = options;
  run->announced_version = update.manifest.version;
  run->signature = update.download.signature;
  run->events = std::move(events);
  run->done = std::move(done);
  run->exchange = *exchange;
  // An AppImage's attempt lives on its program's file system, where the install stages it.
  std::optional<fs::path> program;
  if (options->package_kind == PackageKind::appimage && options->program_path)
    program = options->program_path();
  auto attempt = UpdateAttempt::start(program);
  if (!attempt) return run->fail(attempt.error());
  run->attempt = std::move(*attempt);
  watch_progress(run);
  watch_floor(run);
  send(run->exchange, [run](std::expected<void, std::string> sent) {
    if (!sent) return run->fail(sent.error());
    auto* message = run->exchange->message.get();
    guint status = soup_message_get_status(message);
    if (!is_success(status))
      return run->fail("Download request failed with status: " + std::to_string(status));
    auto* response_headers = soup_message_get_response_headers(message);
    if (auto coding = unasked_content_coding(response_headers))
      return run->fail("the download came with Content-Encoding " + *coding +
                       ", which was not asked for");
    auto length =
        parse_content_length(soup_message_headers_get_one(response_headers, "Content-Length"));
    if (length && *length > run->options->max_download_bytes)
      return run->fail("the download is larger than " +
                       size_text(run->options->max_download_bytes));
    run->content_length = length;
    run->events(
        {{"event", "Started"},
         {"data",
          {{"contentLength", length ? nlohmann::json(*length) : nlohmann::json(nullptr)}}}});
    read_download(run);
  });
}

}  // namespace updater
