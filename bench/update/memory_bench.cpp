// Peak resident memory of the updater during a 100 MB download, verification and install from a
// local release server, against the idle process before it.
#include <glib.h>
#include <libsoup/soup.h>

#include <cstdio>
#include <fstream>
#include <optional>

#include "bench_release.h"
#include "shell/main_thread.h"
#include "updater/client.h"

namespace {

namespace fs = std::filesystem;

// Measures the updater end to end in one process: a libsoup server on the loopback address serves
// a manifest and the release file, while the updater client checks, downloads and installs through
// its callbacks. Server and client share the default GLib main context, so neither makes progress
// except while wait_for iterates it. The figures come from the kernel's status fields, read as a
// line prefix followed by a number in KiB, with 0 for a field that is not found. Because the
// server's memory counts too, it streams the file in small pieces.
std::uint64_t status_kib(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(field, 0) == 0) return std::stoull(line.substr(std::strlen(field)));
  return 0;
}

// Passed to the handler by pointer, so the manifest can be filled in after the server has started
// listening.
struct Server {
  std::string manifest;
  fs::path release;
};

// The release goes out in 64 KiB pieces read from its file as the last one is written.
void serve(SoupServer*, SoupServerMessage* message, const char* path, GHashTable*, gpointer data) {
  auto* server = static_cast<Server*>(data);
  soup_server_message_set_status(message, 200, nullptr);
  // Any path other than /release gets the manifest, which is how the /update endpoint is answered.
  if (std::string_view(path) != "/release") {
    soup_server_message_set_response(message, "application/json", SOUP_MEMORY_COPY,
                                     server->manifest.data(), server->manifest.size());
    return;
  }
  auto* body = soup_server_message_get_response_body(message);
  // Without this libsoup would keep the pieces already sent, and the whole 100 MB body would count
  // towards the measured peak.
  soup_message_body_set_accumulate(body, FALSE);
  soup_message_headers_set_content_length(soup_server_message_get_response_headers(message),
                                          fs::file_size(server->release));
  // On the heap because the pieces are read from later signal callbacks, after this handler has
  // returned.
  auto* in = new std::ifstream(server->release, std::ios::binary);
  auto next = +[](SoupServerMessage* written, gpointer stream) {
    auto* file = static_cast<std::ifstream*>(stream);
    char piece[64 * 1024];
    file->read(piece, sizeof piece);
    auto* out = soup_server_message_get_response_body(written);
    // A read of nothing means the end of the file. For 100,000,000 bytes there are 1,525 full
    // pieces and one of 57,600; the next call reads 0 bytes and completes the body.
    if (file->gcount() > 0)
      soup_message_body_append(out, SOUP_MEMORY_COPY, piece, static_cast<gsize>(file->gcount()));
    else
      soup_message_body_complete(out);
  };
  // The first piece is queued by hand, since "wrote-chunk" fires only after a chunk has gone out;
  // from then on each written chunk queues its successor.
  next(message, in);
  g_signal_connect(message, "wrote-chunk", G_CALLBACK(next), in);
  g_signal_connect(message, "finished", G_CALLBACK(+[](SoupServerMessage*, gpointer stream) {
                     delete static_cast<std::ifstream*>(stream);
                   }),
                   in);
}

// Blocks in the main loop until a callback fills the answer; there is no timeout. The value is
// moved out, so an answer can be waited for once.
template <class T>
T wait_for(std::optional<T>& answer) {
  while (!answer) g_main_context_iteration(nullptr, TRUE);
  return std::move(*answer);
}

}  // namespace

int main() {
  shell::set_main_thread();
  auto release = bench_release::make_release("0.2.4");
  auto program = release.directory / "Velto.AppImage";
  fs::copy_file("/bin/true", program);

  // Declared before the server so that it is destroyed after it, as the handler keeps a pointer to
  // it.
  Server content{{}, release.file};
  g_autoptr(SoupServer) server = soup_server_new(nullptr, nullptr);
  soup_server_add_handler(server, nullptr, serve, &content, nullptr);
  g_autoptr(GError) error = nullptr;
  // Port 0 lets the kernel choose a free port, which is then read back from the server's URI.
  if (!soup_server_listen_local(server, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &error)) return 1;
  GSList* uris = soup_server_get_uris(server);
  auto origin =
      "http://127.0.0.1:" + std::to_string(g_uri_get_port(static_cast<GUri*>(uris->data)));
  g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
  // The manifest needs the port in its URL, so it is built here; no request can arrive before the
  // main loop first runs.
  content.manifest = "{\"version\":\"0.2.4\",\"url\":\"" + origin + "/release\",\"signature\":\"" +
                     release.signature_base64 + "\"}";

  updater::UpdaterOptions options;
  options.endpoints = {origin + "/update"};
  options.public_key = release.public_key_base64;
  options.current_version = "0.2.3";
  options.insecure_transport = true;
  options.package_kind = updater::PackageKind::appimage;
  // The install targets this copy of /bin/true in the release folder, not an installed program.
  options.program_path = [program] { return std::optional<fs::path>(program); };
  updater::UpdaterClient client(options);

  // The idle figure, then the peak from here on.
  std::ofstream("/proc/self/clear_refs") << "5";
  // Writing 5 to clear_refs has just reset VmHWM, so the cost of making the release stays out of
  // the peak. The server and client already exist and count as idle.
  auto idle = status_kib("VmRSS:");

  // The outer optional says whether the callback has run, the expected whether the check failed,
  // and the inner optional whether an update was offered.
  std::optional<std::expected<std::optional<updater::Update>, std::string>> checked;
  client.check({}, [&](auto result) { checked = std::move(result); });
  auto update = wait_for(checked);
  if (!update || !*update) return std::fprintf(stderr, "check failed\n"), 1;
  using Downloaded = std::expected<std::shared_ptr<const updater::DownloadedFile>, std::string>;
  std::optional<Downloaded> downloaded;
  client.download(
      **update, {}, [](const nlohmann::json&) {},
      [&](Downloaded result) { downloaded = std::move(result); });
  auto file = wait_for(downloaded);
  if (!file) return std::fprintf(stderr, "download failed: %s\n", file.error().c_str()), 1;
  std::optional<std::expected<void, std::string>> installed;
  client.install(**update, *file, [&](auto result) { installed = std::move(result); });
  auto done = wait_for(installed);
  if (!done) return std::fprintf(stderr, "install failed: %s\n", done.error().c_str()), 1;
  // Read before the cleanup below, so the peak covers check, download and install.
  auto peak = status_kib("VmHWM:");

  std::printf("idle resident memory:                     %8.1f MiB\n", idle / 1024.0);
  std::printf("peak during a 100 MB download and install: %8.1f MiB\n", peak / 1024.0);
  // The bound is printed for comparison and does not affect the exit status.
  std::printf("above idle:                               %8.1f MiB (bound: 32 MiB)\n",
              (peak - idle) / 1024.0);
  for (auto& entry : fs::directory_iterator(g_get_tmp_dir()))
    if (entry.path().filename().string().starts_with(".velto-update-") &&
        fs::exists(entry.path() / "current_app.AppImage") &&
        fs::file_size(entry.path() / "current_app.AppImage") == fs::file_size("/bin/true"))
      fs::remove_all(entry.path());
  fs::remove_all(release.directory);
  return 0;
}
