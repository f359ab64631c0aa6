// The session token store: one item in the desktop's Secret Service keyring, reached over the
// D-Bus session bus. Nothing is cached here: every command builds its keyring entry, performs
// one blocking exchange with the Secret Service and drops everything again. The exchange may
// wait for the user (the keyring's unlock prompt), so the program runs the commands on a
// TokenStoreWorker, never on the event-loop thread.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace velto {

// The longest session token the service issues, in bytes.
inline constexpr std::size_t max_token_bytes = 120;

// Who wrote the item: the "application" attribute and the name in the item's label.
inline constexpr std::string_view keyring_client_name = "velto-desktop";

// Where the token lives. The three values are the item's lookup attributes "service",
// "username" and "target".
struct TokenEntry {
  std::string service;
  std::string user;
  std::string target;

  // "session@gg.velto.desktop:default (velto-desktop 0.2.3)": what a keyring manager shows.
  std::string label() const;
};

// The entry of the session token, or why it cannot be built.
std::expected<TokenEntry, std::string> token_entry();

// The only test a token must pass before it is stored: at most max_token_bytes bytes, starting
// with the service's token prefix (case-sensitive).
bool is_well_formed_token(std::string_view token);

// True when the bytes are UTF-8 text. NUL bytes are valid UTF-8 (unlike for g_utf8_validate).
bool is_utf8_text(std::string_view bytes);

// What a failed command says about the keyring: the first words of every failure text, before
// a colon and the details, so that the page can tell the user what to do.
// - No Secret Service on the bus (or no bus), or none that has a place for the token.
inline constexpr std::string_view keyring_absent = "no keyring";
// - The keyring stayed locked: its unlock prompt was cancelled or refused.
inline constexpr std::string_view keyring_locked = "keyring locked";
// - A Secret Service answers, but fails the exchange (kwalletd without its crypto plugin).
inline constexpr std::string_view keyring_failed = "keyring failed";
// A malformed token is refused with exactly "invalid token", before the keyring is contacted.

// Called on the command's own thread when the keyring opens a prompt for the user (its unlock
// dialog, an access request) and the command waits for the answer.
using PromptOpened = std::function<void()>;

// The commands block the calling thread until the keyring answers.

// The stored token, or nullopt when none is stored. A failure carries its description, never
// the token.
std::expected<std::optional<std::string>, std::string> token_get(
    const PromptOpened& on_prompt = {});

// Stores the token, replacing any earlier one. A malformed token fails with "invalid token"
// before the keyring is contacted.
std::expected<void, std::string> token_set(std::string_view token,
                                           const PromptOpened& on_prompt = {});

// Removes the stored token; succeeds also when none is stored.
std::expected<void, std::string> token_clear(const PromptOpened& on_prompt = {});

// One thread that runs keyring jobs one after another, in the order they were submitted (a
// token_set followed by a token_get reads the new token). It never touches GTK: a job hands its
// answer back to the event-loop thread itself.
class TokenStoreWorker {
 public:
  using Job = std::function<void()>;

  TokenStoreWorker();
  // Returns at once: jobs still queued are dropped, and a job in progress (waiting for the
  // keyring's prompt, perhaps) finishes on its own without anyone waiting for it.
  ~TokenStoreWorker();
  TokenStoreWorker(const TokenStoreWorker&) = delete;
  TokenStoreWorker& operator=(const TokenStoreWorker&) = delete;

  void submit(Job job);

 private:
  struct Queue {
    std::mutex lock;
    std::condition_variable wake;
    std::deque<Job> jobs;
    bool stopping = false;
    bool in_job = false;
  };
  static void run(Queue& queue);

  std::shared_ptr<Queue> queue_;
  std::thread thread_;
};

}  // namespace velto
