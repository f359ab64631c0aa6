/*
 * Finds the running program's path and keeps the first recorded answer behind a mutex, so later
 * queries do not follow changes to the environment or link.
 */
#include "shell/program_file.h"

#include <glib.h>

#include <cstdlib>
#include <mutex>
#include <optional>

namespace shell {
namespace {

std::mutex recorded_lock;
// Holds a failed lookup too, which then stays the answer.
std::optional<std::expected<ProgramFile, std::string>> recorded;

}  // namespace

std::expected<ProgramFile, std::string> locate_program_file() {
  const char* appimage = std::getenv("APPIMAGE");
  if (appimage != nullptr && appimage[0] == '/')
    return ProgramFile{std::filesystem::path(appimage), true};
  g_autofree char* self = g_file_read_link("/proc/self/exe", nullptr);
  if (self == nullptr) return std::unexpected(std::string("cannot find the program file"));
  return ProgramFile{std::filesystem::path(self), false};
}

void record_program_file() {
  std::lock_guard hold(recorded_lock);
  if (!recorded) recorded = locate_program_file();
}

std::expected<ProgramFile, std::string> program_file() {
  {
    std::lock_guard hold(recorded_lock);
    if (recorded) return *recorded;
  }
  // Runs after the lock is released, and its answer is not stored.
  return locate_program_file();
}

}  // namespace shell
