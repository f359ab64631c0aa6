/*
 * Exercises descriptor ownership and complete writes on real pipes and socket pairs. Ownership is
 * checked by asking the kernel whether a raw number is still open after a move, an assignment, a
 * close or the end of a scope. The write tests cover a transfer resumed over many writes and two
 * failures told apart by errno.
 */
#include "shell/file_descriptor.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>

namespace {

// Tells only whether the number is in use: a descriptor opened after the close could take the same
// number and make this true again.
bool is_open(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

TEST(FileDescriptor, ClosesWhenItGoesAndMovesItsOwnership) {
  int pipe_ends[2];
  ASSERT_EQ(::pipe2(pipe_ends, O_CLOEXEC), 0);
  {
    shell::FileDescriptor reader(pipe_ends[0]);
    shell::FileDescriptor moved(std::move(reader));
    EXPECT_FALSE(reader);
    EXPECT_EQ(moved.get(), pipe_ends[0]);
    shell::FileDescriptor assigned(pipe_ends[1]);
    assigned = std::move(moved);  // closes the writing end it held
    EXPECT_FALSE(is_open(pipe_ends[1]));
    EXPECT_TRUE(is_open(pipe_ends[0]));
  }
  EXPECT_FALSE(is_open(pipe_ends[0]));
}

TEST(FileDescriptor, CloseReportsAndLeavesNothingOwned) {
  int pipe_ends[2];
  ASSERT_EQ(::pipe2(pipe_ends, O_CLOEXEC), 0);
  shell::FileDescriptor writer(pipe_ends[1]);
  ::close(pipe_ends[0]);
  EXPECT_TRUE(writer.close());
  EXPECT_FALSE(writer);
  EXPECT_FALSE(is_open(pipe_ends[1]));
  EXPECT_FALSE(writer.close());
  EXPECT_EQ(errno, EBADF);
}

// More than a socket buffer holds, so that the writes come back short and are resumed.
TEST(WriteAll, WritesEveryByteThroughShortWrites) {
  int ends[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
  shell::FileDescriptor writer(ends[0]);
  shell::FileDescriptor reader(ends[1]);
  std::string sent(4 << 20, '\0');
  // Since 7 is odd, the low byte runs through all 256 values before repeating (index 37 gives 259,
  // stored as 3), so most lost or misplaced pieces would show in the comparison.
  for (std::size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<char>(i * 7);
  std::string received;
  // Reading must run alongside the write: on one thread, the blocking write would fill the buffer
  // and wait forever.
  std::thread reading([&] {
    char buffer[65536];
    ssize_t n;
    while ((n = ::read(reader.get(), buffer, sizeof(buffer))) > 0)
      received.append(buffer, static_cast<std::size_t>(n));
  });
  EXPECT_TRUE(shell::write_all(writer.get(), sent));
  // Ends the stream so that read returns 0 and the thread leaves its loop; otherwise join would
  // hang.
  writer.close();
  reading.join();
  EXPECT_EQ(received, sent);
}

// The peer has gone: an error, and no SIGPIPE ends the process.
TEST(WriteAll, FailsWithErrnoWhereNothingCanBeWritten) {
  int ends[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
  shell::FileDescriptor writer(ends[0]);
  ::close(ends[1]);
  EXPECT_FALSE(shell::write_all(writer.get(), std::string_view("hello")));
  EXPECT_EQ(errno, EPIPE);

  int pipe_ends[2];
  ASSERT_EQ(::pipe2(pipe_ends, O_CLOEXEC), 0);
  shell::FileDescriptor read_end(pipe_ends[0]);
  shell::FileDescriptor write_end(pipe_ends[1]);
  // The descriptor is open but only for reading, which write also reports as EBADF.
  EXPECT_FALSE(shell::write_all(read_end.get(), std::string_view("x")));
  EXPECT_EQ(errno, EBADF);
}

}  // namespace
