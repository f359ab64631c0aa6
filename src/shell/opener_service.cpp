// "opener": opens an address of the opener scope in the desktop's default browser. The
// address goes to GIO's launcher as one argument; no shell ever sees it.
#include <gio/gio.h>

#include "shell/arguments.h"
#include "shell/carried.h"
#include "shell/early_libraries.h"
#include "shell/services.h"
#include "shell/url_scope.h"

namespace shell {
namespace {

// Opens a url only when the call's permission carries a scope that admits it, and replies once the
// launch has succeeded or failed.
class OpenerService final : public Service {
 public:
  std::string_view name() const override { return "opener"; }
  void call(Application&, const Call& call, Reply reply) override {
    if (call.operation != "open_url") return reply(unknown_operation(call));
    auto url = string_argument(call.args, call.operation, "url");
    if (!url) return reply(std::unexpected(url.error()));
    auto parsed = parse_url(*url);
    // The order matters: each null test guards the dereference after it. A url that does not
    // parse, a call without a permission and a url outside the scope all get the same refusal.
    if (!parsed || call.permission == nullptr || call.permission->scope == nullptr ||
        !url_in_scope(*call.permission->scope, *url))
      return reply(std::unexpected("Not allowed to open url " + *url));
    // `reply` moves into the callback, so the result is reported from there and not when call()
    // returns.
    auto done = async_callback([reply = std::move(reply)](GObject*, GAsyncResult* result) {
      g_autoptr(GError) error = nullptr;
      if (!g_app_info_launch_default_for_uri_finish(result, &error))
        reply(std::unexpected(std::string(error->message)));
      else
        reply(nullptr);
    });
    g_autoptr(GAppLaunchContext) context = g_app_launch_context_new();
    // Done before the launch, which takes the new process's environment from this context.
    give_inherited_preload(context);
    g_app_info_launch_default_for_uri_async(parsed->to_string().c_str(), context, nullptr,
                                            done.callback, done.data);
  }
};

}  // namespace

std::unique_ptr<Service> make_opener_service() { return std::make_unique<OpenerService>(); }

}  // namespace shell
