// Placement under Hyprland, against a stand-in for its control socket: a real Unix socket that
// records every command it receives and answers as the case needs.
#include "hyprland.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "support/environment.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Checks the placement code by the exact commands that reach a Unix socket served from a thread of
// the test process. HyprlandPeer listens from its construction on, takes one connection at a time
// and records its command before replying; RuntimeDir supplies a fresh folder with the socket path
// the client will derive. Tests of run_hyprland_placement can compare the record as soon as it
// returns, while place_on_hyprland works on a detached thread, so its tests must wait first. The
// peer has to exist before the placement starts. The process id keeps names apart between
// processes, the counter within one.
std::string unique_signature() {
  static int counter = 0;
  return "velto-test-" + std::to_string(getpid()) + "-" + std::to_string(++counter);
}

// Listens on `path`; for each connection reads the command (the client sends no terminator, so
// the command is what arrives before a short quiet spell), asks `answer` for the reply and
// closes. An answer of nullopt keeps the connection open until the client gives up. After
// `connection_limit` connections the socket is removed, as when Hyprland exits.
class HyprlandPeer {
 public:
  using Answer = std::function<std::optional<std::string>(const std::string& command)>;

  HyprlandPeer(fs::path path, Answer answer, int connection_limit = 1000)
      : path_(std::move(path)), answer_(std::move(answer)), limit_(connection_limit) {
    // bind creates the socket file but not the folders above it.
    fs::create_directories(path_.parent_path());
    listener_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::string text = path_.string();
    // The zeroed address supplies the terminator. The path must stay shorter than sun_path, which
    // is 108 bytes on Linux.
    std::copy(text.begin(), text.end(), address.sun_path);
    if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        listen(listener_, 16) != 0) {
      ADD_FAILURE() << "cannot listen on " << text;
    }
    // Started in the body and not in the initialiser list: lock_, changed_ and commands_ are
    // declared after thread_ and must exist before serve uses them. The socket already listens, so
    // a client may connect once the constructor returns.
    thread_ = std::thread([this] { serve(); });
  }

  // The join comes before remove_socket because serve also uses listener_, which no lock guards.
  ~HyprlandPeer() {
    stopping_ = true;
    thread_.join();
    remove_socket();
  }

  // Returns a copy made under the lock, so the caller can compare it while the thread goes on
  // recording.
  std::vector<std::string> commands() {
    std::lock_guard guard(lock_);
    return commands_;
  }
  int connections() {
    std::lock_guard guard(lock_);
    return connections_;
  }
  // The condition is checked before waiting, so commands that arrived earlier count too. Returns
  // false if the count is not reached in time.
  bool wait_for_commands(std::size_t count, std::chrono::milliseconds timeout = 5s) {
    std::unique_lock guard(lock_);
    return changed_.wait_for(guard, timeout, [&] { return commands_.size() >= count; });
  }

 private:
  // Runs on the peer's thread once the limit is reached, and again from the destructor, where
  // listener_ being -1 makes it do nothing. Closing a Unix socket leaves its file in place, hence
  // the unlink.
  void remove_socket() {
    if (listener_ >= 0) {
      close(listener_);
      listener_ = -1;
      unlink(path_.c_str());
    }
  }

  void serve() {
    while (!stopping_ && listener_ >= 0) {
      pollfd waiting{listener_, POLLIN, 0};
      // The short timeout lets an idle thread notice stopping_ within about 20 ms; a plain accept
      // would block until somebody connected.
      if (poll(&waiting, 1, 20) <= 0) continue;
      int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      std::string command;
      char buffer[1024];
      pollfd readable{client, POLLIN, 0};
      // Waits up to 2 s for the first bytes, then takes 30 ms of silence as the end. Two parts
      // sent 10 ms apart therefore count as one command.
      while (poll(&readable, 1, command.empty() ? 2000 : 30) > 0) {
        ssize_t got = read(client, buffer, sizeof(buffer));
        if (got <= 0) break;
        command.append(buffer, static_cast<std::size_t>(got));
      }
      std::optional<std::string> reply = answer_(command);
      {
        // Recorded before the reply goes out, so a client that has its answer can rely on the
        // command being in the list.
        std::lock_guard guard(lock_);
        commands_.push_back(command);
        ++connections_;
        changed_.notify_all();
      }
      if (reply) {
        if (write(client, reply->data(), reply->size()) < 0) ADD_FAILURE() << "write failed";
      } else {
        // Never close: wait until the client hangs up.
        while (!stopping_ && read(client, buffer, sizeof(buffer)) > 0) {
        }
      }
      close(client);
      // Checked after the close, so the last permitted client still gets its whole reply. With a
      // limit of 2, the third connection attempt finds no socket.
      if (connections() >= limit_) remove_socket();
    }
  }

  fs::path path_;
  Answer answer_;
  int limit_;
  int listener_ = -1;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<std::string> commands_;
  int connections_ = 0;
};

// A temporary XDG_RUNTIME_DIR-like folder with the signature's socket path inside.
struct RuntimeDir {
  fs::path root = fs::temp_directory_path() / ("velto-hypr-" + unique_signature());
  std::string signature = unique_signature();
  RuntimeDir() { fs::create_directories(root); }
  // Declare the folder before the peer that listens in it: the peer is then destroyed first, and
  // its thread has ended when the folder goes.
  ~RuntimeDir() { fs::remove_all(root); }
  fs::path socket() const { return root / "hypr" / signature / ".socket.sock"; }
  // The first path equals socket(). The second lies under /tmp/hypr, where nothing listens for
  // this unique signature.
  std::array<std::string, 2> paths() const {
    return velto::hyprland_socket_paths(root.string(), signature);
  }
};

// No such process needs to exist, as the peer only compares text.
const std::string selector = "pid:4242";
// Must stay below selector, because globals in one file are initialised in the order they are
// defined.
const auto lists = velto::hyprland_command_lists(selector, 960, 620);
// The expected commands are written out in full and not taken from lists, so a change in their
// wording fails the tests.
const std::string a1 = "/dispatch hl.dsp.window.float({ action = 'set', window = 'pid:4242' })";
const std::string a2 =
    "/dispatch hl.dsp.window.resize({ x = 960, y = 620, relative = false, window = 'pid:4242' })";
const std::string a3 = "/dispatch hl.dsp.window.center({ window = 'pid:4242' })";
const std::string b1 = "/dispatch setfloating pid:4242";
const std::string b2 = "/dispatch resizewindowpixel exact 960 620,pid:4242";
const std::string b3 = "/dispatch centerwindow";

TEST(HyprlandPlacement, AcceptedFirstListSendsExactlyItsThreeCommandsOnThreeConnections) {
  RuntimeDir dir;
  HyprlandPeer peer(dir.socket(), [](const std::string&) { return "ok"; });
  auto paths = dir.paths();
  velto::run_hyprland_placement(paths, lists);
  EXPECT_EQ(peer.commands(), (std::vector<std::string>{a1, a2, a3}));
  EXPECT_EQ(peer.connections(), 3);
}

TEST(HyprlandPlacement, RefusedFirstListFallsBackToTheSecondWithinOneAttempt) {
  RuntimeDir dir;
  HyprlandPeer peer(dir.socket(), [](const std::string& command) -> std::optional<std::string> {
    return command == a1 ? "unknown request" : "ok";
  });
  auto paths = dir.paths();
  velto::run_hyprland_placement(paths, lists);
  // The refusal of a1 drops a2 and a3 as well. A second attempt would show as another a1 in the
  // record.
  EXPECT_EQ(peer.commands(), (std::vector<std::string>{a1, b1, b2, b3}));
}

// The reply to the first command decides; the peer answers it, then disappears after the
// second connection so that a refused reply ends the loop at the next attempt.
TEST(HyprlandPlacement, OnlyOkAfterTrimmingWhiteSpaceIsAccepted) {
  struct Case {
    std::string reply;
    bool accepted;
  };
  // Unicode spaces, here U+2003 and U+00A0, are trimmed like ASCII ones. Case matters, and a stray
  // byte that is not UTF-8 makes the reply a refusal.
  const Case cases[] = {
      {"ok", true},  {"ok\n", true}, {" \tok\r\n", true}, {"\u2003ok\u00a0", true}, {"okay", false},
      {"OK", false}, {"", false},    {"ok\xff", false},   {"o k", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("reply \"" + c.reply + "\"");
    RuntimeDir dir;
    HyprlandPeer peer(
        dir.socket(),
        [&](const std::string& command) -> std::optional<std::string> {
          return command == a1 ? c.reply : "unknown request";
        },
        2);
    auto paths = dir.paths();
    velto::run_hyprland_placement(paths, lists);
    // The limit of 2 cuts either course short: after an accepted a1 comes a2, and a3 finds no
    // socket; after a refused a1 comes b1, the start of the second list.
    auto expected =
        c.accepted ? std::vector<std::string>{a1, a2} : std::vector<std::string>{a1, b1};
    EXPECT_EQ(peer.commands(), expected);
  }
}

// Needs a peer of its own, because HyprlandPeer either replies and closes or stays open without
// replying.
TEST(HyprlandRequest, PeerThatNeverClosesCostsTheOneSecondTimeoutAndKeepsWhatArrived) {
  RuntimeDir dir;
  fs::create_directories(dir.socket().parent_path());
  // This peer writes its answer but holds the connection open.
  int listener = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::string path = dir.socket().string();
  std::copy(path.begin(), path.end(), address.sun_path);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  ASSERT_EQ(listen(listener, 4), 0);
  std::thread peer([listener] {
    int client = accept(listener, nullptr, nullptr);
    char buffer[512];
    if (read(client, buffer, sizeof(buffer)) > 0 && write(client, "ok\n", 3) == 3) {
      // Returns 0 once the client gives up and closes, which lets the thread end and the join
      // below return.
      while (read(client, buffer, sizeof(buffer)) > 0) {
      }
    }
    close(client);
  });

  auto paths = dir.paths();
  auto started = std::chrono::steady_clock::now();
  std::optional<std::string> reply = velto::hyprland_request(paths, a1);
  auto elapsed = std::chrono::steady_clock::now() - started;
  // The time is taken before the join, so the peer's own ending is not counted. The listener stays
  // open until its thread is done with it.
  peer.join();
  close(listener);
  // The line break is still there: the request hands back the raw reply, and trimming is left to
  // the placement.
  EXPECT_EQ(reply, "ok\n");
  // The lower bound shows that the client really waited; the wide upper one leaves room for a slow
  // machine.
  EXPECT_GE(elapsed, 900ms);
  EXPECT_LT(elapsed, 3s);
}

TEST(HyprlandRequest, NoReachableSocketGivesNoReplyAndTheSecondPathIsTried) {
  RuntimeDir dir;
  std::array<std::string, 2> none = {(dir.root / "missing-1").string(),
                                     (dir.root / "missing-2").string()};
  EXPECT_EQ(velto::hyprland_request(none, a1), std::nullopt);

  fs::path second = dir.root / "second.sock";
  HyprlandPeer peer(second, [](const std::string&) { return "from the second"; });
  std::array<std::string, 2> fallback = {(dir.root / "missing").string(), second.string()};
  EXPECT_EQ(velto::hyprland_request(fallback, a1), "from the second");
  EXPECT_EQ(peer.commands(), std::vector<std::string>{a1});
}

TEST(HyprlandPlacement, UnreachableInstanceEndsAfterTheFirstWait) {
  RuntimeDir dir;  // nothing listens
  auto paths = dir.paths();
  auto started = std::chrono::steady_clock::now();
  velto::run_hyprland_placement(paths, lists);
  // 40 attempts would take 6 s; one wait takes 150 ms.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
}

TEST(HyprlandSocketPaths, RuntimeDirectoryFirstThenTmp) {
  EXPECT_EQ(velto::hyprland_socket_paths("/run/user/1000", "abc"),
            (std::array<std::string, 2>{"/run/user/1000/hypr/abc/.socket.sock",
                                        "/tmp/hypr/abc/.socket.sock"}));
  // An empty runtime directory is not skipped: the first path then starts at the root folder.
  EXPECT_EQ(velto::hyprland_socket_paths("", "abc")[0], "/hypr/abc/.socket.sock");
}

// place_on_hyprland itself: environment, process id selector, detached thread.
class PlaceOnHyprland : public ::testing::Test {
 protected:
  void SetUp() override {
    unsetenv("HYPRLAND_INSTANCE_SIGNATURE");
    unsetenv("XDG_RUNTIME_DIR");
  }
  std::string own_selector() const { return "pid:" + std::to_string(getpid()); }
  // Constructed with the fixture, so before SetUp unsets the two variables.
  test_support::SavedEnvironment saved_{"HYPRLAND_INSTANCE_SIGNATURE", "XDG_RUNTIME_DIR"};
};

TEST_F(PlaceOnHyprland, TalksToTheRuntimeDirectorySocketAboutThisProcess) {
  RuntimeDir dir;
  HyprlandPeer peer(dir.socket(), [](const std::string&) { return "ok"; });
  setenv("HYPRLAND_INSTANCE_SIGNATURE", dir.signature.c_str(), 1);
  setenv("XDG_RUNTIME_DIR", dir.root.c_str(), 1);
  velto::place_on_hyprland(960, 620);  // returns at once; the thread does the talking
  // Without this wait the comparison could run before the detached thread has sent anything.
  ASSERT_TRUE(peer.wait_for_commands(3));
  const auto own = velto::hyprland_command_lists(own_selector(), 960, 620);
  EXPECT_EQ(peer.commands(), (std::vector<std::string>{own[0].begin(), own[0].end()}));
}

TEST_F(PlaceOnHyprland, WithoutRuntimeDirectoryUsesTmpHyprForEveryRequest) {
  std::string signature = unique_signature();
  // /tmp/hypr is shared with any Hyprland session on the machine; the unique signature keeps this
  // socket apart from theirs.
  fs::path socket = fs::path("/tmp/hypr") / signature / ".socket.sock";
  {
    HyprlandPeer peer(socket, [](const std::string& command) -> std::optional<std::string> {
      // Matches part of the command, since the full text contains this process's id.
      return command.find("hl.dsp.window.float") != std::string::npos ? "unknown request" : "ok";
    });
    setenv("HYPRLAND_INSTANCE_SIGNATURE", signature.c_str(), 1);
    velto::place_on_hyprland(960, 620);
    // Four commands: the refused one and the three of the second list.
    ASSERT_TRUE(peer.wait_for_commands(4));
    const auto own = velto::hyprland_command_lists(own_selector(), 960, 620);
    EXPECT_EQ(peer.commands(),
              (std::vector<std::string>{own[0][0], own[1][0], own[1][1], own[1][2]}));
  }
  // The peer's scope has ended by now. Only the folder of this signature is removed, not /tmp/hypr
  // itself.
  fs::remove_all(socket.parent_path());
}

TEST_F(PlaceOnHyprland, WithoutUsableSignatureNoSocketIsTouched) {
  // Each case listens where a placement that went on regardless would connect.
  struct Case {
    const char* name;
    std::optional<std::string> signature;
  };
  const Case cases[] = {{"absent", std::nullopt}, {"not UTF-8", std::string("sig\xff")}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RuntimeDir dir;
    HyprlandPeer peer(dir.root / "hypr" / c.signature.value_or("") / ".socket.sock",
                      [](const std::string&) { return "ok"; });
    setenv("XDG_RUNTIME_DIR", dir.root.c_str(), 1);
    if (c.signature) {
      // Set or unset for each case, since the environment carries over from one round to the next.
      setenv("HYPRLAND_INSTANCE_SIGNATURE", c.signature->c_str(), 1);
    } else {
      unsetenv("HYPRLAND_INSTANCE_SIGNATURE");
    }
    velto::place_on_hyprland(960, 620);
    // A placement thread would have connected after its first 150 ms wait.
    std::this_thread::sleep_for(600ms);
    // Connections are counted and not commands, so one that sent nothing would fail the case too.
    EXPECT_EQ(peer.connections(), 0);
  }
}

}  // namespace
