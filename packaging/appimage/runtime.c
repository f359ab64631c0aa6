// The AppImage runtime: the ELF program at the front of Velto's AppImage. The squashfs image of
// the AppDir follows the ELF section header table. By default the runtime mounts the image with
// FUSE and runs AppRun from it; --appimage-extract writes the tree to ./squashfs-root and
// --appimage-extract-and-run (or APPIMAGE_EXTRACT_AND_RUN=1) runs it from a private temporary
// copy, which is also what happens, with one line on standard error, where FUSE cannot mount.
// libfuse3 is linked in statically: a machine without it can still run the image.
#define _GNU_SOURCE
#include <elf.h>
#include <errno.h>
#include <fcntl.h>
#include <ftw.h>
#include <limits.h>
#include <signal.h>
#include <stdarg.h>
#include <stdbool.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <squashfuse/ll.h>
#include <squashfuse/squashfuse.h>

// Finds the squashfs image behind its own ELF part, makes the tree available as a folder and runs
// AppRun from there as a child process. In the mounting path a second child serves the filesystem
// and reports over a pipe once the mount stands; the parent then starts AppRun, and afterwards
// stops the server and removes the mount point. The extracting path writes the tree to a temporary
// folder and deletes it after the run. Either way the runtime stays alive as the parent, forwards
// termination signals and passes on the program's exit status.
static const char* self_path = "/proc/self/exe";

// Sections that AppImage update tools read, reserved here at their usual sizes and filled in by
// the release step (packaging/update_info.py) before the image is signed: the update
// information ("zsync|URL"), and the embedded signature and its key, which stay empty because
// the release's minisign signature already covers the whole file and the in-app updater checks it.
__attribute__((section(".upd_info"), used)) static const char update_information[1024] = {0};
__attribute__((section(".sha256_sig"), used)) static const char embedded_signature[1024] = {0};
__attribute__((section(".sig_key"), used)) static const char embedded_signature_key[8192] = {0};

// The attribute lets the compiler check the arguments against the format string.
static void say(const char* format, ...) __attribute__((format(printf, 1, 2)));
static void say(const char* format, ...) {
  va_list args;
  va_start(args, format);
  fputs("appimage: ", stderr);
  vfprintf(stderr, format, args);
  fputc('\n', stderr);
  va_end(args);
}

// Whether the squashfs superblock at `start` describes an image that the file holds entirely:
// a download cut short keeps a valid header but loses the end of the image.
static bool image_is_whole(int fd, uint64_t start, uint64_t file_size) {
  unsigned char superblock[96];
  if (pread(fd, superblock, sizeof superblock, (off_t)start) != (ssize_t)sizeof superblock)
    return false;
  uint64_t bytes_used = 0;
  memcpy(&bytes_used, superblock + 40, sizeof bytes_used);  // little-endian, as on x86-64
  uint16_t major = 0;
  memcpy(&major, superblock + 28, sizeof major);
  return major == 4 && bytes_used >= sizeof superblock && bytes_used <= file_size - start;
}

// Where the squashfs image starts in `path`: just past the ELF section header table. Returns 0
// and says why when the file is no AppImage of ours.
static size_t image_offset(const char* path) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    say("cannot open %s: %s", path, strerror(errno));
    return 0;
  }
  Elf64_Ehdr header;
  char magic[4];
  size_t offset = 0;
  struct stat info;
  if (pread(fd, &header, sizeof header, 0) != (ssize_t)sizeof header ||
      memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64) {
    say("%s is not an AppImage (no 64-bit ELF header)", path);
  } else if (fstat(fd, &info) != 0) {
    say("cannot read %s: %s", path, strerror(errno));
  } else {
    uint64_t end = header.e_shoff + (uint64_t)header.e_shnum * header.e_shentsize;
    if (end == 0 || end + 96 > (uint64_t)info.st_size ||
        pread(fd, magic, sizeof magic, (off_t)end) != (ssize_t)sizeof magic ||
        memcmp(magic, "hsqs", 4) != 0) {
      say("%s is not an AppImage or is truncated (no squashfs image after the ELF part)", path);
    } else if (!image_is_whole(fd, end, (uint64_t)info.st_size)) {
      say("%s is truncated or damaged (its squashfs image is incomplete); download it again", path);
    } else {
      offset = (size_t)end;
    }
  }
  close(fd);
  return offset;
}

// Whether the image's tables can be read down to an executable AppRun: a damaged image is told
// apart here, in one line, rather than by whatever fails first inside the program.
static bool image_is_readable(const char* path, size_t offset) {
  sqfs fs;
  if (sqfs_open_image(&fs, path, offset) != SQFS_OK) {
    say("%s is damaged (its squashfs image cannot be opened); download it again", path);
    return false;
  }
  sqfs_inode inode;
  bool found = false;
  bool ok = sqfs_inode_get(&fs, &inode, sqfs_inode_root(&fs)) == SQFS_OK &&
            sqfs_lookup_path(&fs, &inode, "AppRun", &found) == SQFS_OK && found &&
            (S_ISREG(inode.base.mode) || S_ISLNK(inode.base.mode));
  if (!ok) say("%s is damaged (AppRun cannot be read from its image); download it again", path);
  sqfs_destroy(&fs);
  return ok;
}

// ---- extraction ----------------------------------------------------------------------------

static bool extract_file(sqfs* fs, sqfs_inode* inode, const char* target, mode_t mode) {
  int out = open(target, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, mode & 07777);
  if (out < 0) {
    say("cannot write %s: %s", target, strerror(errno));
    return false;
  }
  static char buffer[1 << 16];
  sqfs_off_t position = 0;
  sqfs_off_t size = (sqfs_off_t)inode->xtra.reg.file_size;
  bool ok = true;
  while (ok && position < size) {
    sqfs_off_t chunk =
        size - position < (sqfs_off_t)sizeof buffer ? size - position : (sqfs_off_t)sizeof buffer;
    if (sqfs_read_range(fs, inode, position, &chunk, buffer) != SQFS_OK || chunk <= 0) {
      say("cannot read %s from the image", target);
      ok = false;
      break;
    }
    for (sqfs_off_t written = 0; written < chunk;) {
      ssize_t n = write(out, buffer + written, (size_t)(chunk - written));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        say("cannot write %s: %s", target, strerror(errno));
        ok = false;
        break;
      }
      written += n;
    }
    position += chunk;
  }
  if (fchmod(out, mode & 07777) != 0) ok = false;
  if (close(out) != 0) ok = false;
  return ok;
}

// Whether a relative path from the image has no ".." component and is not absolute.
static bool path_stays_inside(const char* path) {
  if (path[0] == '/') return false;
  // Compares whole components: in "usr/../x" the second one is refused, while a name such as "..a"
  // has length 3 and passes.
  for (const char* part = path; *part != '\0';) {
    size_t length = strcspn(part, "/");
    if (length == 2 && part[0] == '.' && part[1] == '.') return false;
    part += length;
    if (*part == '/') ++part;
  }
  return true;
}

// Writes the image's whole tree below `destination`, which must exist.
static bool extract_tree(const char* image, size_t offset, const char* destination) {
  sqfs fs;
  if (sqfs_open_image(&fs, image, offset) != SQFS_OK) {
    say("cannot read the squashfs image of %s", image);
    return false;
  }
  sqfs_traverse walk;
  bool ok = sqfs_traverse_open(&walk, &fs, sqfs_inode_root(&fs)) == SQFS_OK;
  if (!ok) say("the squashfs image of %s is damaged (its root folder cannot be read)", image);
  sqfs_err error = SQFS_OK;
  while (ok && sqfs_traverse_next(&walk, &error)) {
    if (walk.dir_end) continue;
    // Names come from the image: nothing may climb out of the destination.
    if (!path_stays_inside(walk.path)) {
      say("refusing the entry %s of the image", walk.path);
      ok = false;
      break;
    }
    char target[PATH_MAX];
    if (snprintf(target, sizeof target, "%s/%s", destination, walk.path) >= (int)sizeof target) {
      say("path too long: %s", walk.path);
      ok = false;
      break;
    }
    sqfs_inode inode;
    if (sqfs_inode_get(&fs, &inode, walk.entry.inode) != SQFS_OK) {
      say("cannot read the entry %s of the image", walk.path);
      ok = false;
      break;
    }
    mode_t mode = inode.base.mode;
    if (S_ISDIR(mode)) {
      if (mkdir(target, 0755) != 0 && errno != EEXIST) {
        say("cannot create %s: %s", target, strerror(errno));
        ok = false;
      } else {
        chmod(target, (mode & 07777) | 0700);
      }
    } else if (S_ISREG(mode)) {
      ok = extract_file(&fs, &inode, target, mode);
    } else if (S_ISLNK(mode)) {
      char link[PATH_MAX];
      size_t size = sizeof link;
      unlink(target);
      if (sqfs_readlink(&fs, &inode, link, &size) != SQFS_OK || symlink(link, target) != 0) {
        say("cannot create the link %s: %s", target, strerror(errno));
        ok = false;
      }
    }
  }
  if (error != SQFS_OK) {
    say("the squashfs image of %s is damaged", image);
    ok = false;
  }
  sqfs_traverse_close(&walk);
  sqfs_destroy(&fs);
  return ok;
}

static int remove_entry(const char* path, const struct stat* info, int type, struct FTW* walk) {
  (void)info;
  (void)walk;
  return (type == FTW_DP ? rmdir(path) : unlink(path)) == 0 || errno == ENOENT ? 0 : -1;
}

// Removes the extracted copy in-process: the caller's PATH may not lead to rm.
static bool remove_tree(const char* path) {
  return nftw(path, remove_entry, 16, FTW_DEPTH | FTW_PHYS) == 0;
}

// ---- running AppRun ------------------------------------------------------------------------

static pid_t app_child = 0;

// Runs as a signal handler and so does no more than call kill. The test matters because 0 would
// signal the runtime's own process group and -1, left by a failed fork, every process it may
// signal.
static void forward_signal(int number) {
  if (app_child > 0) kill(app_child, number);
}

// SA_RESTART is not set, so a forwarded signal interrupts the waitpid in run_apprun, which has to
// retry on EINTR.
static void forward_termination_signals(void) {
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_handler = forward_signal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGTERM, &action, NULL);
  sigaction(SIGINT, &action, NULL);
  sigaction(SIGHUP, &action, NULL);
}

// Runs APPDIR/AppRun with the program's arguments and the AppImage variables; returns its exit
// status in the shell's form (128 + signal for a killed program).
static int run_apprun(const char* appdir, const char* appimage, const char* argv0, int argc,
                      char** argv) {
  char apprun[PATH_MAX];
  char owd[PATH_MAX];
  if (snprintf(apprun, sizeof apprun, "%s/AppRun", appdir) >= (int)sizeof apprun) return 1;
  // OWD is passed on as an empty string when the current folder cannot be determined.
  if (getcwd(owd, sizeof owd) == NULL) owd[0] = '\0';
  app_child = fork();
  if (app_child < 0) {
    say("cannot start %s: %s", apprun, strerror(errno));
    return 1;
  }
  if (app_child == 0) {
    setenv("APPIMAGE", appimage, 1);
    setenv("APPDIR", appdir, 1);
    setenv("OWD", owd, 1);
    setenv("ARGV0", argv0, 1);
    // One slot more than argc, zeroed by calloc, leaves the closing NULL that execv needs: for
    // argc 3, slots 0 to 2 are filled and slot 3 stays NULL.
    char** args = calloc((size_t)argc + 1, sizeof *args);
    if (args == NULL) _exit(127);
    args[0] = apprun;
    for (int i = 1; i < argc; ++i) args[i] = argv[i];
    execv(apprun, args);
    say("cannot run %s: %s", apprun, strerror(errno));
    // Reached only if execv failed. _exit ends the child without running the exit handlers or
    // flushing the stdio buffers copied from the parent.
    _exit(127);
  }
  // Installed after the fork, when app_child holds the pid to forward to.
  forward_termination_signals();
  int status = 0;
  while (waitpid(app_child, &status, 0) < 0) {
    if (errno != EINTR) return 1;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // A program ended by SIGTERM, signal 15, gives 143.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 1;
}

static const char* temporary_root(void) {
  const char* tmp = getenv("TMPDIR");
  // An empty TMPDIR is treated like an unset one.
  return tmp != NULL && *tmp != '\0' ? tmp : "/tmp";
}

static int extract_here(const char* appimage, size_t offset) {
  const char* destination = "squashfs-root";
  // An existing folder is reused, and files in it that the image does not contain stay there.
  if (mkdir(destination, 0755) != 0 && errno != EEXIST) {
    say("cannot create %s: %s", destination, strerror(errno));
    return 1;
  }
  if (!extract_tree(appimage, offset, destination)) return 1;
  printf("squashfs-root\n");
  return 0;
}

static int extract_and_run(const char* appimage, size_t offset, const char* argv0, int argc,
                           char** argv) {
  char appdir[PATH_MAX];
  if (snprintf(appdir, sizeof appdir, "%s/appimage_extracted_XXXXXX", temporary_root()) >=
          (int)sizeof appdir ||
      mkdtemp(appdir) == NULL) {
    say("cannot create a folder to extract into under %s: %s", temporary_root(), strerror(errno));
    return 1;
  }
  int status = 1;
  if (extract_tree(appimage, offset, appdir))
    status = run_apprun(appdir, appimage, argv0, argc, argv);
  remove_tree(appdir);
  return status;
}

// ---- mounting ------------------------------------------------------------------------------

static bool program_on_path(const char* name) {
  const char* path = getenv("PATH");
  if (path == NULL) path = "/usr/bin:/bin";
  char* copy = strdup(path);
  bool found = false;
  for (char *save = NULL, *dir = strtok_r(copy, ":", &save); dir != NULL && !found;
       dir = strtok_r(NULL, ":", &save)) {
    char candidate[PATH_MAX];
    if (snprintf(candidate, sizeof candidate, "%s/%s", dir, name) < (int)sizeof candidate)
      found = access(candidate, X_OK) == 0;
  }
  free(copy);
  return found;
}

// The FUSE server: mounts the image at `mountpoint`, says so on `ready`, serves until
// unmounted or told to stop, then unmounts.
static int serve_image(const char* appimage, size_t offset, const char* mountpoint, int ready) {
  sqfs_ll* ll = sqfs_ll_open(appimage, offset);
  if (ll == NULL) return 1;
  struct fuse_lowlevel_ops operations;
  // Operations not assigned below stay NULL, which tells libfuse that they are not implemented.
  memset(&operations, 0, sizeof operations);
  operations.getattr = sqfs_ll_op_getattr;
  operations.opendir = sqfs_ll_op_opendir;
  operations.releasedir = sqfs_ll_op_releasedir;
  operations.readdir = sqfs_ll_op_readdir;
  operations.lookup = sqfs_ll_op_lookup;
  operations.open = sqfs_ll_op_open;
  operations.create = sqfs_ll_op_create;
  operations.release = sqfs_ll_op_release;
  operations.read = sqfs_ll_op_read;
  operations.readlink = sqfs_ll_op_readlink;
  operations.listxattr = sqfs_ll_op_listxattr;
  operations.getxattr = sqfs_ll_op_getxattr;
  operations.forget = sqfs_ll_op_forget;
  operations.statfs = stfs_ll_op_statfs;

  char* options[] = {"appimage", "-o", "ro,nodev,noatime", NULL};
  // The count of 3 leaves out the closing NULL; the first entry takes the place of a program name.
  struct fuse_args args = FUSE_ARGS_INIT(3, options);
  sqfs_ll_chan channel;
  int status = 1;
  if (sqfs_ll_mount(&channel, mountpoint, &args, &operations, sizeof operations, ll) == SQFS_OK) {
    if (fuse_set_signal_handlers(channel.session) == 0) {
      // Sent once the mount stands and the signal handlers are set, so the parent neither starts
      // AppRun too early nor sends a SIGTERM that would end this process before it unmounts.
      if (write(ready, "1", 1) == 1) {
        close(ready);
        status = fuse_session_loop(channel.session) == 0 ? 0 : 1;
      }
      fuse_remove_signal_handlers(channel.session);
    }
    sqfs_ll_unmount(&channel, mountpoint);
  }
  // Destroying releases what the structure holds and the structure itself is freed after that, so
  // the order matters.
  sqfs_ll_destroy(ll);
  free(ll);
  return status;
}

// Why FUSE cannot mount the image here, or NULL when it looks usable.
static const char* fuse_unusable_reason(void) {
  if (geteuid() != 0 && !program_on_path("fusermount3"))
    return "fusermount3 is missing (the fuse3 package provides it)";
  int fd = open("/dev/fuse", O_RDWR | O_CLOEXEC);
  if (fd < 0) return "/dev/fuse is missing or not usable";
  close(fd);
  return NULL;
}

static int mount_and_run(const char* appimage, size_t offset, const char* argv0, int argc,
                         char** argv) {
  const char* reason = fuse_unusable_reason();
  if (reason != NULL) {
    say("cannot mount the AppImage: %s; running it from an extracted copy instead", reason);
    return extract_and_run(appimage, offset, argv0, argc, argv);
  }
  char mountpoint[PATH_MAX];
  if (snprintf(mountpoint, sizeof mountpoint, "%s/.mount_Velto_XXXXXX", temporary_root()) >=
          (int)sizeof mountpoint ||
      mkdtemp(mountpoint) == NULL) {
    say("cannot create a mount point under %s: %s", temporary_root(), strerror(errno));
    return 1;
  }
  int pipe_ends[2];
  if (pipe2(pipe_ends, O_CLOEXEC) != 0) {
    rmdir(mountpoint);
    return 1;
  }
  pid_t server = fork();
  if (server == 0) {
    close(pipe_ends[0]);
    // fusermount3's own complaints would come before ours; the fallback below says what happened.
    int quiet = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (quiet >= 0) dup2(quiet, STDERR_FILENO);
    _exit(serve_image(appimage, offset, mountpoint, pipe_ends[1]));
  }
  close(pipe_ends[1]);
  char mounted = 0;
  ssize_t got;
  do got = read(pipe_ends[0], &mounted, 1);
  while (got < 0 && errno == EINTR);
  close(pipe_ends[0]);
  bool mounted_here = server > 0 && got == 1;
  int status = 1;
  if (mounted_here) {
    status = run_apprun(mountpoint, appimage, argv0, argc, argv);
    kill(server, SIGTERM);
  }
  if (server > 0) {
    while (waitpid(server, NULL, 0) < 0 && errno == EINTR) {
    }
  }
  rmdir(mountpoint);
  if (!mounted_here) {
    say("cannot mount the AppImage with FUSE; running it from an extracted copy instead");
    return extract_and_run(appimage, offset, argv0, argc, argv);
  }
  return status;
}

int main(int argc, char** argv) {
  char appimage[PATH_MAX];
  ssize_t length = readlink(self_path, appimage, sizeof appimage - 1);
  if (length <= 0) {
    say("cannot find the AppImage file: %s", strerror(errno));
    return 1;
  }
  appimage[length] = '\0';
  size_t offset = image_offset(appimage);
  if (offset == 0) return 1;
  if (!image_is_readable(appimage, offset)) return 1;
  const char* argv0 = argc > 0 ? argv[0] : appimage;

  if (argc > 1 && strcmp(argv[1], "--appimage-offset") == 0) {
    printf("%zu\n", offset);
    return 0;
  }
  if (argc > 1 && strcmp(argv[1], "--appimage-extract") == 0) return extract_here(appimage, offset);
  if (argc > 1 && strcmp(argv[1], "--appimage-extract-and-run") == 0) {
    // The program sees its own arguments, without the runtime's option.
    argv[1] = argv[0];
    return extract_and_run(appimage, offset, argv0, argc - 1, argv + 1);
  }
  // The same for a program started by another one (a launcher, a test driver) on a machine
  // without FUSE.
  const char* extract = getenv("APPIMAGE_EXTRACT_AND_RUN");
  if (extract != NULL && strcmp(extract, "1") == 0)
    return extract_and_run(appimage, offset, argv0, argc, argv);
  return mount_and_run(appimage, offset, argv0, argc, argv);
}
