// The update check: the configured endpoints asked in order for the release JSON, and the
// release it announces taken when it is newer than this program and has a download for it.
#pragma once

#include <memory>
#include <optional>

#include "updater/update.h"

namespace updater {

// No newer release: nullopt. Answers on the thread-default main context of the caller.
void check_for_update(std::shared_ptr<const UpdaterOptions> options, CheckRequest request,
                      Done<std::optional<Update>> done);

}  // namespace updater
