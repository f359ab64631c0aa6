// The generic shell services. Each is one small unit; the capability check runs before any.
#pragma once

#include <memory>
#include <string>

#include "shell/service.h"

namespace shell {

// "app": identity queries; `bundle_type` names the package format this copy was shipped in.
std::unique_ptr<Service> make_app_service(std::string bundle_type);
std::unique_ptr<Service> make_window_service();     // "window": the calling window
std::unique_ptr<Service> make_event_service();      // "event": page-wide events
std::unique_ptr<Service> make_resources_service();  // "resources": closing handles
std::unique_ptr<Service> make_process_service();    // "process": restart
std::unique_ptr<Service> make_opener_service();     // "opener": the default browser
std::unique_ptr<Service> make_http_service();       // "http": requests within the scope

}  // namespace shell
