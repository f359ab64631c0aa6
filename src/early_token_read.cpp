/*
 * Joins a worker's result with the page's request, whichever comes first: the answer waits in the
 * shared state for `take`, or the reply waits there for the answer. The queued closures co-own
 * that state, so it can outlive this object.
 */
#include "early_token_read.h"

#include <utility>

#include "shell/main_thread.h"

namespace velto {

EarlyTokenRead::EarlyTokenRead(TokenStoreWorker& worker, Read read)
    : state_(std::make_shared<State>()) {
  worker.submit([state = state_, read = std::move(read)] {
    // The keyring's prompt is reported from the worker; the page's channel is told on the
    // event-loop thread, like the answer.
    const PromptOpened prompted = [state] {
      shell::post_to_main_thread([state] {
        state->prompted = true;
        if (state->on_prompt) state->on_prompt();
      });
    };
    // The capture calls `read` on the worker; only the lambda's body runs on the event-loop
    // thread.
    shell::post_to_main_thread([state, answer = read(prompted)]() mutable {
      if (state->reply) {
        std::exchange(state->reply, {})(std::move(answer));
        state->on_prompt = {};
      } else if (!state->taken && !state->dropped) {
        state->answer = std::move(answer);
      }
    });
  });
}

bool EarlyTokenRead::take(shell::Reply reply, PromptOpened on_prompt) {
  if (state_->taken || state_->dropped) return false;
  state_->taken = true;
  if (state_->answer) {
    auto answer = std::move(*state_->answer);
    state_->answer.reset();
    reply(std::move(answer));
    return true;
  }
  state_->reply = std::move(reply);
  state_->on_prompt = std::move(on_prompt);
  // Passes on a prompt that was reported before the page asked.
  if (state_->prompted && state_->on_prompt) state_->on_prompt();
  return true;
}

bool EarlyTokenRead::found_nothing() const {
  const auto& answer = state_->answer;
  // A failed read does not count as finding nothing: the result must hold a value, and that value
  // must be null.
  return !state_->taken && !state_->dropped && answer && answer->has_value() &&
         answer->value().is_null();
}

void EarlyTokenRead::drop() {
  state_->dropped = true;
  state_->answer.reset();
}

}  // namespace velto
