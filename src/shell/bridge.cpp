#include "shell/bridge.h"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "shell/application.h"
#include "shell/bridge_message.h"
#include "shell/bridge_script.h"
#include "shell/main_thread.h"
#include "shell/web_view.h"

namespace shell {
namespace {

const std::string untrusted_error = "calls are only answered for the application's own page";

// One pending answer to the page. It keeps the engine's reply and the page's script context
// alive until answered, and is answered and released on the event-loop thread only: the web
// engine's objects must never be touched, nor released, from another thread.
class PageReply {
 public:
  PageReply(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)), context_(retain(context)) {}

  void answer(const CallResult& result) {
    if (!result) {
      // The engine answers an error text that is not UTF-8 as a plain undefined: the page would
      // take the failure for a success. Texts may carry paths and other bytes from outside.
      const std::string& text = result.error();
      g_autofree char* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
      webkit_script_message_reply_return_error_message(reply_.get(), valid);
      return;
    }
    auto text = result->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    g_autoptr(JSCValue) value = jsc_value_new_from_json(context_.get(), text.c_str());
    webkit_script_message_reply_return_value(reply_.get(), value);
  }

 private:
  Owned<WebKitScriptMessageReply, &webkit_script_message_reply_unref> reply_;
  Owned<JSCContext> context_;
};

// The Reply a service gets: callable from any thread, answers on the event-loop thread.
Reply reply_to(std::shared_ptr<PageReply> page) {
  // The closure shares ownership of the page reply, so the engine's objects stay alive however
  // long the service takes to answer.
  return [page = std::move(page)](CallResult result) {
    if (on_main_thread()) return page->answer(result);
    post_to_main_thread([page, result = std::move(result)] { page->answer(result); });
  };
}

}  // namespace

std::expected<std::string, std::string> make_bridge_key() {
  std::array<unsigned char, 32> bytes{};
  std::size_t filled = 0;
  // getrandom may deliver fewer bytes than asked or be interrupted by a signal. After a first read
  // of 20 bytes, for example, the next call asks for 12 more at offset 20.
  while (filled < bytes.size()) {
    ssize_t got = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0)
      return std::unexpected(std::string("no random numbers for the page bridge: ") +
                             std::strerror(errno));
    filled += static_cast<std::size_t>(got);
  }
  static constexpr char digits[] = "0123456789abcdef";
  std::string key;
  for (unsigned char byte : bytes) {
    // High half first, so the byte 0x3f becomes "3f" and 32 bytes give 64 digits.
    key += digits[byte >> 4];
    key += digits[byte & 0xf];
  }
  return key;
}

std::optional<std::string_view> strip_bridge_key(std::string_view message, std::string_view key) {
  // An empty key would otherwise be a prefix of every message and admit them all. The length check
  // also keeps message[i] in range below.
  if (key.empty() || message.size() < key.size()) return std::nullopt;
  // Differences are gathered over the whole key instead of stopping at the first one. With key
  // "ab", "ab{}" leaves 0 and yields "{}", while "xb{}" leaves a nonzero bit and yields nullopt.
  unsigned char difference = 0;
  for (std::size_t i = 0; i < key.size(); ++i)
    difference |= static_cast<unsigned char>(message[i] ^ key[i]);
  if (difference != 0) return std::nullopt;
  // The result is a view into the caller's text, so that text must outlive it.
  return message.substr(key.size());
}

std::expected<std::string, std::string> read_page_message(JSCValue* value, std::size_t key_size) {
  if (!jsc_value_is_string(value)) return std::unexpected(untrusted_error);
  // Each UTF-16 unit of the engine's text takes at least one byte in UTF-8.
  g_autoptr(JSCValue) length = jsc_value_object_get_property(value, "length");
  if (length == nullptr || !jsc_value_is_number(length)) return std::unexpected(untrusted_error);
  if (jsc_value_to_double(length) > static_cast<double>(key_size + max_bridge_message_bytes))
    return std::unexpected(oversized_message_error());
  g_autofree char* text = jsc_value_to_string(value);
  return std::string(text != nullptr ? text : "");
}

Bridge::Bridge(std::string window_label, std::string key, const PageNames& names, Dispatch dispatch)
    : window_label_(std::move(window_label)),
      key_(std::move(key)),
      names_(names),
      dispatch_(std::move(dispatch)),
      content_(adopt(webkit_user_content_manager_new())) {
  auto script_text = bridge_script(key_, names_);
  g_autoptr(WebKitUserScript) script =
      webkit_user_script_new(script_text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content_.get(), script);
  const std::string handler(names_.bridge_handler);
  g_signal_connect(content_.get(), ("script-message-with-reply-received::" + handler).c_str(),
                   G_CALLBACK(on_script_message), this);
  webkit_user_content_manager_register_script_message_handler_with_reply(content_.get(),
                                                                         handler.c_str(), nullptr);
}

// The content manager is reference-counted and may outlive this object, for instance in its web
// view. A handler left connected would then be called with a dangling pointer.
Bridge::~Bridge() { g_signal_handlers_disconnect_by_data(content_.get(), this); }

bool Bridge::view_shows_asset_origin() const {
  // Script messages carry no origin: the key says which script sent it, and the view's
  // address that the script runs in our own document.
  const char* uri =
      view_ != nullptr && view_->view() ? webkit_web_view_get_uri(view_->view()) : nullptr;
  return uri != nullptr && is_asset_address(names_, uri);
}

void Bridge::deliver(std::uint32_t channel, std::uint64_t index, const nlohmann::json& message) {
  if (view_ == nullptr) return;
  const std::string host = "window['" + std::string(names_.host_object) + "']";
  view_->run_script(host + " && " + host + ".__deliver(" + std::to_string(channel) + ", " +
                    std::to_string(index) + ", " +
                    message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + ");");
}

gboolean Bridge::on_script_message(WebKitUserContentManager*, JSCValue* value,
                                   WebKitScriptMessageReply* reply, gpointer self) {
  static_cast<Bridge*>(self)->receive(value, reply);
  // TRUE tells the engine that the message is handled; the answer itself may come later through
  // the retained reply.
  return TRUE;
}

void Bridge::receive(JSCValue* value, WebKitScriptMessageReply* reply) {
  auto page = make_main_thread_shared<PageReply>(reply, jsc_value_get_context(value));
  auto text = read_page_message(value, key_.size());
  if (!text) {
    page->answer(std::unexpected(text.error()));
    return;
  }
  auto message = strip_bridge_key(*text, key_);
  if (!message || !view_shows_asset_origin()) {
    page->answer(std::unexpected(untrusted_error));
    return;
  }
  auto decoded = decode_bridge_message(*message);
  if (!decoded) {
    page->answer(std::unexpected(decoded.error()));
    return;
  }
  auto& bridge_call = *decoded;
  Call call;
  call.command = std::move(bridge_call.command);
  call.args = std::move(bridge_call.args);
  call.window_label = window_label_;
  dispatch_(std::move(call), reply_to(std::move(page)));
}

EventChannel::EventChannel(Application& app, std::string window_label, std::uint32_t id)
    : app_(app), window_label_(std::move(window_label)), id_(id) {}

void EventChannel::send(const nlohmann::json& message) {
  // The queued closure owns a copy of the message and a share of the channel, so the channel must
  // itself be held by a shared_ptr. It also means next_index_ changes on the event-loop thread
  // only and needs no lock.
  if (!on_main_thread()) {
    // Keep the order: every send goes through the event loop's queue.
    post_to_main_thread([self = shared_from_this(), message] { self->send(message); });
    return;
  }
  // The bridge is looked up for each message, so the channel holds no pointer to a window that may
  // have closed.
  if (auto* bridge = app_.find_bridge(window_label_)) bridge->deliver(id_, next_index_, message);
  ++next_index_;
}

}  // namespace shell
