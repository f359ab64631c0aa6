// The download of an update: the release's file streamed into the private folder of a fresh
// update attempt, hashed as it arrives, held to the length and speed rules, and verified
// against the release's minisign signature.
#pragma once

#include <memory>

#include "updater/update.h"

namespace updater {

// Downloads to a private file, reports Started / Progress / Finished to `events`, and verifies
// the file. `extra` adds headers and a time limit to those of the check. Answers on the
// thread-default main context of the caller.
void download_update(std::shared_ptr<const UpdaterOptions> options, const Update& update,
                     RequestSettings extra, EventSink events,
                     Done<std::shared_ptr<const DownloadedFile>> done);

}  // namespace updater
