#include <glib.h>

#include <string>

#include "host.h"
#include "shell/config.h"

int main(int argc, char** argv) {
  // The X11 window class and the Wayland app id follow the program name: set to the application
  // identifier, launchers match the window to its desktop entry.
  g_set_prgname(std::string(shell::app_config().identity.identifier).c_str());
  return velto::run_host(argc, argv);
}
