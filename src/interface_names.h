// The page names of Velto's interface.
#pragma once

#include "shell/page_names.h"

namespace velto {

// The names the interface looks for (ui/src/host/bridge.ts, the title bar): the document comes
// from "velto://localhost" and finds the bridge as window.__veltoHost.
inline constexpr shell::PageNames page_names = {
    .scheme = "velto",
    .bridge_handler = "velto",
    .first_frame_handler = "veltoFirstFrame",
    .host_object = "__veltoHost",
    .drag_region_attribute = "data-velto-drag-region",
};

}  // namespace velto
