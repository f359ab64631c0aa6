// A POSIX file descriptor with one owner, and the loop that writes all of a buffer through it.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace shell {

// Owns `fd` (or nothing, at -1) and closes it when it goes.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd = -1) : fd_(fd) {}
  FileDescriptor(FileDescriptor&& other) noexcept;
  FileDescriptor& operator=(FileDescriptor&& other) noexcept;
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor();

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  // Closes now, so that a failing close (a late write error) is seen; false with errno set.
  bool close();

 private:
  int fd_;
};

// Writes every byte, again after an interruption by a signal; false with errno set when a write
// fails. A socket is written with MSG_NOSIGNAL, so that a peer gone away is an error and not a
// SIGPIPE.
bool write_all(int fd, std::span<const std::uint8_t> bytes);
bool write_all(int fd, std::string_view bytes);

}  // namespace shell
