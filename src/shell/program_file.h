// The program's own file: the file a restart runs again, an autostart entry starts and an
// update replaces. One rule for all three: the AppImage named by $APPIMAGE (an absolute path)
// when the program runs from one, else the executable of this process with its links resolved.
//
// The program records it once as it starts, before an update can replace the file: once a
// package manager has renamed a new file over the old one, the kernel's link to the running
// executable reads "<path> (deleted)".
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace shell {

struct ProgramFile {
  std::filesystem::path path;
  // True when `path` is the AppImage the program runs from.
  bool appimage = false;
};

// The program file as the environment and the running executable say now.
std::expected<ProgramFile, std::string> locate_program_file();

// Records locate_program_file()'s answer for the rest of the run; later calls keep the first.
void record_program_file();

// The recorded program file; when nothing was recorded, what locate_program_file() says now.
std::expected<ProgramFile, std::string> program_file();

}  // namespace shell
