// The shell service "updater": check, download, install and download_and_install, with updates
// and downloaded bytes kept in the application's resource table under handles.
#pragma once

#include <memory>

#include "shell/config.h"
#include "shell/service.h"
#include "updater/client.h"

namespace updater {

// The settings of the program: endpoints, key and version from the configuration, the package
// kind of this file, and the AppImage path of the program file recorded at start.
UpdaterOptions program_options(const shell::AppConfig& config, bool insecure_transport);

std::unique_ptr<shell::Service> make_updater_service(UpdaterOptions options);

}  // namespace updater
