/*
 * Holds a descriptor with a single owner, where -1 means none, and writes whole buffers despite
 * short writes and interruptions.
 */
#include "shell/file_descriptor.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace shell {

FileDescriptor::FileDescriptor(FileDescriptor&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)) {}

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

FileDescriptor::~FileDescriptor() {
  if (fd_ >= 0) ::close(fd_);
}

bool FileDescriptor::close() {
  if (fd_ < 0) {
    errno = EBADF;
    return false;
  }
  // The member becomes -1 before the close, so even after a failure the destructor won't close a
  // number that may have been reused.
  return ::close(std::exchange(fd_, -1)) == 0;
}

bool write_all(int fd, std::span<const std::uint8_t> bytes) {
  struct stat status {};
  // On a socket, send with MSG_NOSIGNAL reports a gone peer as EPIPE instead of raising SIGPIPE;
  // anything else needs write.
  const bool socket = ::fstat(fd, &status) == 0 && S_ISSOCK(status.st_mode);
  const auto* data = bytes.data();
  auto size = bytes.size();
  while (size > 0) {
    auto n = socket ? ::send(fd, data, size, MSG_NOSIGNAL) : ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) {
      // A zero result sets no errno, so the caller is given one.
      errno = EIO;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool write_all(int fd, std::string_view bytes) {
  return write_all(fd,
                   std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

}  // namespace shell
