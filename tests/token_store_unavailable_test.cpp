// The token commands when there is no Secret Service: a session bus on which nothing provides
// or can activate org.freedesktop.secrets, and no reachable session bus at all; and when the
// one there fails every exchange (kwalletd5 without its crypto plugin).
//
// GDBus and libsecret keep their bus connection for the life of a process, so each situation
// runs the commands in a fresh child process. This process itself never touches D-Bus, which
// keeps fork() safe (no GLib threads exist yet).
#include "token_store.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "build_settings.h"
#include "support/test_files.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

void replace(std::string& text, std::string_view marker, const std::string& value) {
  text.replace(text.find(marker), marker.size(), value);
}

const std::string token = std::string(velto::build::token_prefix) + "must-not-leak-4f1c9e";

// Far below the 25 s default D-Bus call timeout: a command that waits for one fails here.
constexpr auto answer_deadline = std::chrono::seconds(15);

struct Outcome {
  std::string command;
  bool ok;
  std::string text;  // the error text, or what was read
};

void write_all(int fd, const std::string& data) {
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

// One record per command: name, ok flag and text, each ended by a NUL byte.
std::string record(const std::string& command, bool ok, const std::string& text) {
  return command + '\0' + (ok ? "1" : "0") + '\0' + text + '\0';
}

[[noreturn]] void run_commands_and_report(const std::string& bus_address, int fd) {
  setenv("DBUS_SESSION_BUS_ADDRESS", bus_address.c_str(), 1);
  std::string out;
  const auto read = velto::token_get();
  out += record("token_get", read.has_value(), read ? read->value_or("null") : read.error());
  const auto refused = velto::token_set("not-a-token");
  out += record("token_set malformed", refused.has_value(), refused ? "" : refused.error());
  const auto set = velto::token_set(token);
  out += record("token_set", set.has_value(), set ? "" : set.error());
  const auto cleared = velto::token_clear();
  out += record("token_clear", cleared.has_value(), cleared ? "" : cleared.error());
  write_all(fd, out);
  close(fd);
  _exit(0);
}

// Runs the four commands in a child whose session bus is `bus_address`, and collects what each
// answered. Fails the test when the child does not finish in time.
std::vector<Outcome> commands_against(const std::string& bus_address) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) {
    ADD_FAILURE() << "pipe failed";
    return {};
  }
  const pid_t child = fork();
  if (child == 0) {
    close(pipe_fds[0]);
    run_commands_and_report(bus_address, pipe_fds[1]);
  }
  close(pipe_fds[1]);

  std::string received;
  const auto deadline = std::chrono::steady_clock::now() + answer_deadline;
  bool finished = false;
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd ready{pipe_fds[0], POLLIN, 0};
    if (poll(&ready, 1, 100) <= 0) continue;
    char buffer[4096];
    const ssize_t n = read(pipe_fds[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      finished = true;
      break;
    }
    received.append(buffer, static_cast<std::size_t>(n));
  }
  close(pipe_fds[0]);
  if (!finished) kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(finished) << "the token commands did not answer within " << answer_deadline.count()
                        << " s";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;

  std::vector<std::string> fields;
  std::size_t start = 0;
  for (std::size_t end; (end = received.find('\0', start)) != std::string::npos; start = end + 1)
    fields.push_back(received.substr(start, end - start));
  std::vector<Outcome> outcomes;
  for (std::size_t i = 0; i + 2 < fields.size(); i += 3)
    outcomes.push_back({fields[i], fields[i + 1] == "1", fields[i + 2]});
  return outcomes;
}

// A session bus that offers no activatable services, so nothing can start a Secret Service.
class BareBus {
 public:
  BareBus() {
    char pattern[] = "/tmp/velto-bare-bus.XXXXXX";
    if (mkdtemp(pattern) == nullptr) return;
    dir_ = pattern;
    const fs::path config = dir_ / "session.conf";
    // The tests' bus configuration, with an empty service folder.
    std::string text = test_files::read_file(SESSION_BUS_CONFIG);
    replace(text, "@LISTEN@", "unix:path=" + (dir_ / "bus").string());
    fs::create_directory(dir_ / "services");
    replace(text, "@SERVICE_DIR@", (dir_ / "services").string());
    test_files::write_file(config, text);
    int address_pipe[2];
    if (pipe(address_pipe) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, address_pipe[1], 3);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const std::string config_argument = "--config-file=" + config.string();
    const char* argv[] = {"dbus-daemon", config_argument.c_str(), "--nofork", "--print-address=3",
                          nullptr};
    const int spawned =
        posix_spawnp(&pid_, "dbus-daemon", &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(address_pipe[1]);
    if (spawned != 0) {
      pid_ = 0;
      close(address_pipe[0]);
      return;
    }
    // The daemon prints its address once it listens.
    char buffer[512];
    ssize_t n;
    while ((n = read(address_pipe[0], buffer, sizeof buffer)) > 0) {
      address_.append(buffer, static_cast<std::size_t>(n));
      if (address_.find('\n') != std::string::npos) break;
    }
    close(address_pipe[0]);
    if (const auto newline = address_.find('\n'); newline != std::string::npos)
      address_.resize(newline);
  }
  ~BareBus() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    if (!dir_.empty()) fs::remove_all(dir_);
  }
  BareBus(const BareBus&) = delete;
  BareBus& operator=(const BareBus&) = delete;

  const std::string& address() const { return address_; }

 private:
  fs::path dir_;
  pid_t pid_ = 0;
  std::string address_;
};

// Every command fails, and its text starts with what it says about the keyring (`state`).
void expect_every_command_rejected(const std::vector<Outcome>& outcomes, std::string_view state) {
  ASSERT_EQ(outcomes.size(), 4u);
  for (const auto& outcome : outcomes) {
    SCOPED_TRACE(outcome.command);
    EXPECT_FALSE(outcome.ok) << outcome.text;
    EXPECT_FALSE(outcome.text.empty());
    EXPECT_EQ(outcome.text.find(token), std::string::npos) << outcome.text;
    if (outcome.command != "token_set malformed") {
      EXPECT_TRUE(outcome.text.starts_with(std::string(state) + ": ")) << outcome.text;
    }
  }
  // The format check comes first, so a malformed token is refused as such even here.
  EXPECT_EQ(outcomes[1].text, "invalid token");
  EXPECT_NE(outcomes[2].text, "invalid token");
}

TEST(TokenStoreWithoutSecretService, EveryCommandRejectsOnABusWithoutOne) {
  const BareBus bus;
  ASSERT_FALSE(bus.address().empty()) << "dbus-daemon did not start";
  expect_every_command_rejected(commands_against(bus.address()), velto::keyring_absent);
}

TEST(TokenStoreWithoutSecretService, EveryCommandRejectsWithoutASessionBus) {
  char pattern[] = "/tmp/velto-no-bus.XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const fs::path nowhere = fs::path(pattern) / "bus";
  expect_every_command_rejected(commands_against("unix:path=" + nowhere.string()),
                                velto::keyring_absent);
  fs::remove_all(pattern);
}

bool has_crypto_plugin_for_kwallet() {
  return fs::exists("/usr/lib/x86_64-linux-gnu/qt5/plugins/crypto/libqca-ossl.so");
}

// kwalletd5 on a bus of its own, with its Secret Service interface on, in a home of its own.
class KWallet {
 public:
  explicit KWallet(const std::string& bus_address) {
    char pattern[] = "/tmp/velto-kwallet.XXXXXX";
    if (mkdtemp(pattern) == nullptr) return;
    home_ = pattern;
    fs::create_directories(home_ / ".config");
    std::ofstream(home_ / ".config" / "kwalletrc")
        << "[Wallet]\nEnabled=true\nFirst Use=false\n\n[org.freedesktop.secrets]\n"
           "apiEnabled=true\n";
    const std::string variables[] = {
        "DBUS_SESSION_BUS_ADDRESS=" + bus_address,
        "HOME=" + home_.string(),
        "XDG_CONFIG_HOME=" + (home_ / ".config").string(),
        "XDG_DATA_HOME=" + (home_ / ".local/share").string(),
        "XDG_RUNTIME_DIR=" + home_.string(),
        "QT_QPA_PLATFORM=offscreen",
        "PATH=/usr/bin:/bin",
    };
    std::vector<char*> env;
    for (const auto& variable : variables) env.push_back(const_cast<char*>(variable.c_str()));
    env.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const char* argv[] = {"kwalletd5", nullptr};
    if (posix_spawnp(&pid_, "kwalletd5", &actions, nullptr, const_cast<char**>(argv), env.data()) !=
        0)
      pid_ = 0;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~KWallet() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    if (!home_.empty()) fs::remove_all(home_);
  }
  KWallet(const KWallet&) = delete;
  KWallet& operator=(const KWallet&) = delete;

  bool started() const { return pid_ > 0; }

 private:
  fs::path home_;
  pid_t pid_ = 0;
};

// True once something owns org.freedesktop.secrets on the bus (asked by a child process, so
// that this one never holds a bus connection).
bool secret_service_owned(const std::string& bus_address) {
  const std::string command =
      "DBUS_SESSION_BUS_ADDRESS='" + bus_address +
      "' gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus "
      "--method org.freedesktop.DBus.NameHasOwner org.freedesktop.secrets 2>/dev/null | "
      "grep -q true";
  return std::system(command.c_str()) == 0;
}

TEST(TokenStoreWithFailingSecretService,
     EveryCommandSaysTheKeyringFailedUnderKWalletWithoutCrypto) {
  if (has_crypto_plugin_for_kwallet())
    GTEST_SKIP() << "libqca-qt5-2-plugins is installed: kwalletd5 works here";
  const BareBus bus;
  ASSERT_FALSE(bus.address().empty()) << "dbus-daemon did not start";
  const KWallet wallet(bus.address());
  ASSERT_TRUE(wallet.started()) << "kwalletd5 did not start (package libkf5wallet-bin)";
  bool owned = false;
  for (int attempt = 0; attempt < 100 && !owned; ++attempt) {
    owned = secret_service_owned(bus.address());
    if (!owned) usleep(100'000);
  }
  ASSERT_TRUE(owned) << "kwalletd5 did not take org.freedesktop.secrets";
  expect_every_command_rejected(commands_against(bus.address()), velto::keyring_failed);
}

}  // namespace
