#include "updater/client.h"

#include <utility>

#include "updater/check.h"
#include "updater/download.h"
#include "updater/install.h"

namespace updater {

// The options are shared and constant, so a running operation keeps them alive and unchanged even
// if the client is destroyed first.
UpdaterClient::UpdaterClient(UpdaterOptions options)
    : options_(std::make_shared<const UpdaterOptions>(std::move(options))) {}

void UpdaterClient::check(CheckRequest request, Done<std::optional<Update>> done) const {
  check_for_update(options_, std::move(request), std::move(done));
}

void UpdaterClient::download(const Update& update, RequestSettings extra, EventSink events,
                             Done<std::shared_ptr<const DownloadedFile>> done) const {
  download_update(options_, update, std::move(extra), std::move(events), std::move(done));
}

void UpdaterClient::install(const Update& update, std::shared_ptr<const DownloadedFile> file,
                            Done<void> done) const {
  install_update(*options_, update, std::move(file), std::move(done));
}

}  // namespace updater
