// The stored session token, read once as the program starts, while the web process is still
// starting: the page's first read then takes this answer instead of waiting for the keyring.
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "shell/service.h"
#include "token_store.h"

namespace velto {

class EarlyTokenRead {
 public:
  // What the read answers the page: the token, null when none is stored, or the failure.
  using Read = std::function<shell::CallResult(const PromptOpened&)>;

  // Runs `read` on `worker` at once. Everything else happens on the event-loop thread.
  EarlyTokenRead(TokenStoreWorker& worker, Read read);

  // The page's first read: `reply` gets the early read's answer, now or once it is there, and
  // `on_prompt` hears of a keyring prompt the read met or meets. False once taken or dropped:
  // the caller then asks the keyring itself.
  bool take(shell::Reply reply, PromptOpened on_prompt);

  // The read has ended and found no token, and nothing has taken, written or deleted since: as
  // far as this program knows, the keyring holds no token now.
  bool found_nothing() const;

  // A write or a delete was asked for first: the early answer may be out of date. A read
  // already taken still gets its answer.
  void drop();

 private:
  struct State {
    bool taken = false;
    bool dropped = false;
    bool prompted = false;
    // Held until taken or dropped, then let go of at once: it may be the token.
    std::optional<shell::CallResult> answer;
    shell::Reply reply;
    PromptOpened on_prompt;
  };
  std::shared_ptr<State> state_;
};

}  // namespace velto
