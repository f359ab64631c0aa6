// A program that is updated while it runs, the way a package manager updates one: it starts
// the shell, renames the file given as its first argument over its own program file, then asks
// the process service to restart. It exits 3 with the service's error when the restart fails.
#include <glib.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "interface_names.h"
#include "shell/application.h"
#include "shell/main_thread.h"
#include "shell/program_file.h"
#include "shell/services.h"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  // As the program does at start.
  shell::record_program_file();
  shell::set_main_thread();
  shell::Application app(shell::app_config(), shell::embedded_assets(), velto::page_names);
  g_autofree char* self = g_file_read_link("/proc/self/exe", nullptr);
  if (self == nullptr) return 2;
  std::error_code error;
  std::filesystem::rename(argv[1], self, error);
  if (error) return 2;
  auto service = shell::make_process_service();
  shell::Call call;
  call.command = "plugin:process|restart";
  call.operation = "restart";
  call.args = nlohmann::json::object();
  service->call(app, call, [](shell::CallResult result) {
    std::fprintf(stderr, "%s\n", result ? "answered" : result.error().c_str());
    std::exit(3);
  });
  return 4;
}
