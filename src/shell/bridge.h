// The bridge: the host end of the one road between a window's page and the program. It trusts
// only messages that carry the run's bridge key (held by the script it injects into the
// top-level document) from a view that shows the asset origin, decodes them, hands each call to
// the application's dispatch (the one capability check), and answers the page's promise. Event
// channels carry host-to-page messages in order.
//
// Threading: a Bridge lives and works on the event-loop thread. Replies and channel messages may
// come from any thread: they are carried to the event-loop thread, and whatever they hold of
// the web engine is released there.
#pragma once

#include <webkit2/webkit2.h>

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "shell/owned.h"
#include "shell/page_names.h"
#include "shell/service.h"

namespace shell {

class Application;
class WebView;

// A fresh random key for one run of the program (64 hexadecimal digits).
std::expected<std::string, std::string> make_bridge_key();

// `message` minus the key it must start with, or nullopt when it does not (compared in time
// independent of where the texts differ).
std::optional<std::string_view> strip_bridge_key(std::string_view message, std::string_view key);

// The text of a page message as the engine hands it over, or the refusal to answer with: a
// value that is not a text is not ours; a text whose length alone puts it over the cap (past a
// key of `key_size` bytes) is refused before it is copied out of the engine.
std::expected<std::string, std::string> read_page_message(JSCValue* value, std::size_t key_size);

class Bridge {
 public:
  using Dispatch = std::function<void(Call, Reply)>;

  // Answers the page's calls to the bridge handler of `names` on the window's content.
  Bridge(std::string window_label, std::string key, const PageNames& names, Dispatch dispatch);
  ~Bridge();
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  // The page-side content (script and message handler) the web view is created with.
  WebKitUserContentManager* content() const { return content_.get(); }
  // The view whose address the trust check reads and into which channel messages go.
  void attach(WebView* view) { view_ = view; }
  // Delivers message number `index` of channel `channel` to the page.
  void deliver(std::uint32_t channel, std::uint64_t index, const nlohmann::json& message);

 private:
  static gboolean on_script_message(WebKitUserContentManager*, JSCValue* value,
                                    WebKitScriptMessageReply* reply, gpointer self);
  void receive(JSCValue* value, WebKitScriptMessageReply* reply);
  bool view_shows_asset_origin() const;

  std::string window_label_;
  std::string key_;
  PageNames names_;
  Dispatch dispatch_;
  Owned<WebKitUserContentManager> content_;
  WebView* view_ = nullptr;
};

// A channel the page opened (`channel(cb)` in the bridge), found by id in call arguments.
class EventChannel : public std::enable_shared_from_this<EventChannel> {
 public:
  EventChannel(Application& app, std::string window_label, std::uint32_t id);
  // Delivers one message; messages arrive in the order they are sent, from any thread.
  void send(const nlohmann::json& message);
  std::uint32_t id() const { return id_; }

 private:
  Application& app_;
  std::string window_label_;
  std::uint32_t id_;
  std::uint64_t next_index_ = 0;
};

}  // namespace shell
