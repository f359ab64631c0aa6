// The updater's three steps behind one object: the check (check.h), the download with its
// verification (download.h) and the installation (install.h). Every operation is asynchronous
// and answers on the thread-default main context of its caller.
#pragma once

#include <memory>
#include <optional>

#include "updater/transfer.h"
#include "updater/update.h"

namespace updater {

class UpdaterClient {
 public:
  explicit UpdaterClient(UpdaterOptions options);

  // No newer release: nullopt.
  void check(CheckRequest request, Done<std::optional<Update>> done) const;
  // Downloads to a private file, reports Started / Progress / Finished to `events`, and
  // verifies the file.
  void download(const Update& update, RequestSettings extra, EventSink events,
                Done<std::shared_ptr<const DownloadedFile>> done) const;
  // Puts a verified download in place of the program, on a worker thread.
  void install(const Update& update, std::shared_ptr<const DownloadedFile> file,
               Done<void> done) const;

  const UpdaterOptions& options() const { return *options_; }

 private:
  std::shared_ptr<const UpdaterOptions> options_;
};

}  // namespace updater
