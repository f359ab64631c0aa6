// The http service against a real libsoup server on the loopback interface.
#include <glib/gstdio.h>
#include <gtest/gtest.h>
#include <libsoup/soup.h>
#include <sys/stat.h>

#include <array>
#include <fstream>
#include <optional>
#include <string>

#include "interface_names.h"
#include "shell/application.h"
#include "shell/main_thread.h"
#include "shell/owned.h"
#include "shell/services.h"

namespace {

// Drives the http service against a libsoup server in the same process; both make progress while a
// test iterates the default main context. SetUp starts the server first, because its port goes
// into the scope pattern that a call carries as its permission. A request then moves through
// handles: fetch returns a rid, fetch_send takes it and returns the response head with the rid of
// the body, and fetch_read_body is repeated on that one until it reports done. The server's
// handler picks its answer by path and leaves the marker header it saw in the fixture for the test
// to compare.
class HttpService : public testing::Test {
 protected:
  // GLib reads XDG_DATA_HOME once per process: one data directory for the whole suite.
  static void SetUpTestSuite() {
    g_autofree char* made = g_dir_make_tmp("velto-http-XXXXXX", nullptr);
    // The string takes its own copy, so it stays valid when g_autofree releases the buffer.
    data_home_ = made;
    g_setenv("XDG_DATA_HOME", data_home_.c_str(), TRUE);
  }
  static void TearDownTestSuite() {
    g_autofree char* command = g_strdup_printf("rm -rf '%s'", data_home_.c_str());
    ASSERT_EQ(std::system(command), 0);
  }

  void SetUp() override {
    shell::set_main_thread();
    server_ = shell::adopt(soup_server_new(nullptr, nullptr));
    // The null path makes this the handler for every path, and the fixture itself is the user
    // data.
    soup_server_add_handler(server_.get(), nullptr, handle, this, nullptr);
    g_autoptr(GError) error = nullptr;
    ASSERT_TRUE(soup_server_listen_local(server_.get(), 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &error))
        << error->message;
    GSList* uris = soup_server_get_uris(server_.get());
    port_ = g_uri_get_port(static_cast<GUri*>(uris->data));
    // The caller owns both the list and the GUri elements, so both are released.
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
    origin_ = "http://127.0.0.1:" + std::to_string(port_);
    allow_[0] = origin_ + "/api/*";
    // The view points into allow_[0], so it must be taken after that string has its final value.
    allow_views_[0] = allow_[0];
    scope_ = {"http", allow_views_, {}};
    service_ = shell::make_http_service();
    ASSERT_TRUE(service_->start(app_));
  }

  void TearDown() override {
    // Left to the destructor, the members would go in reverse order of declaration, the server
    // before the service.
    service_.reset();
    server_.reset();
  }

  // Static because libsoup takes a plain function pointer. It runs inside the loop iterations on
  // the test's own thread, so the members need no lock.
  static void handle(SoupServer*, SoupServerMessage* message, const char* path, GHashTable*,
                     gpointer data) {
    auto* self = static_cast<HttpService*>(data);
    std::string route = path;
    auto* headers = soup_server_message_get_response_headers(message);
    if (route == "/api/big") {
      soup_server_message_set_status(message, 200, nullptr);
      soup_server_message_set_response(message, "application/octet-stream", SOUP_MEMORY_COPY,
                                       self->big_.data(), self->big_.size());
    } else if (route == "/api/redirect-in") {
      soup_server_message_set_redirect(message, 302, (self->origin_ + "/api/echo").c_str());
    } else if (route == "/api/redirect-out") {
      // The handler would answer /private with 200 like any other path, so only the client's scope
      // check can make this redirect fail.
      soup_server_message_set_redirect(message, 302, (self->origin_ + "/private").c_str());
    } else {
      auto* request_headers = soup_server_message_get_request_headers(message);
      const char* marker = soup_message_headers_get_one(request_headers, "x-marker");
      self->seen_marker_ = marker ? marker : "";
      // Max-Age makes this a persistent cookie and not a session cookie; the cookie file test
      // looks for it.
      soup_message_headers_append(headers, "set-cookie", "kept=yes; Path=/; Max-Age=3600");
      soup_server_message_set_status(message, 200, nullptr);
      auto* body = soup_server_message_get_request_body(message);
      std::string reply = std::string(soup_server_message_get_method(message)) + " " +
                          std::string(body->data ? body->data : "", body->length);
      // SOUP_MEMORY_COPY is needed because reply is a local that is gone before libsoup has
      // written the response.
      soup_server_message_set_response(message, "text/plain", SOUP_MEMORY_COPY, reply.data(),
                                       reply.size());
    }
  }

  // Calls an operation and runs the event loop until it answers.
  shell::CallResult call(const std::string& operation, nlohmann::json args) {
    std::array<shell::Permission, 1> permission = {{{"http", "x", &scope_}}};
    shell::Call request;
    // The service is called directly and not through Application::dispatch, so the operation and
    // the permission are filled in by hand.
    request.command = "plugin:http|" + operation;
    request.operation = operation;
    request.args = std::move(args);
    request.window_label = "main";
    request.permission = &permission[0];
    std::optional<shell::CallResult> answer;
    service_->call(app_, request, [&](shell::CallResult result) { answer = std::move(result); });
    // The iteration does not block, so the ten-second deadline is checked even when no event
    // arrives.
    auto deadline = g_get_monotonic_time() + 10 * G_USEC_PER_SEC;
    while (!answer && g_get_monotonic_time() < deadline) g_main_context_iteration(nullptr, FALSE);
    EXPECT_TRUE(answer) << operation << " did not answer";
    return answer.value_or(std::unexpected(std::string("no answer")));
  }

  // Builds the arguments of fetch. Headers are an array of [name, value] pairs; data is base64
  // text, or null for no body.
  nlohmann::json config(const std::string& path, std::string method = "GET",
                        nlohmann::json headers = nlohmann::json::array(),
                        nlohmann::json data = nullptr) {
    return {{"clientConfig",
             {{"method", method}, {"url", origin_ + path}, {"headers", headers}, {"data", data}}}};
  }

  // Gives [["x-a", "1"]] for one header. The explicit arrays matter: nested braces of this shape
  // would become the JSON object {"x-a": "1"}.
  static nlohmann::json header(const char* name, const char* value) {
    return nlohmann::json::array({nlohmann::json::array({name, value})});
  }

  // fetch, send, then read the body to its end.
  std::pair<nlohmann::json, std::string> fetch_all(const nlohmann::json& args) {
    auto rid = call("fetch", args);
    EXPECT_TRUE(rid) << (rid ? "" : rid.error());
    // ASSERT macros cannot be used in a function that returns a value, so a failure is noted above
    // and an empty pair is returned.
    if (!rid) return {};
    auto head = call("fetch_send", {{"rid", *rid}});
    EXPECT_TRUE(head) << (head ? "" : head.error());
    if (!head) return {};
    std::string body;
    // The bound ends the test even if the body never reports done.
    for (int chunks = 0; chunks < 1000; ++chunks) {
      auto chunk = call("fetch_read_body", {{"rid", (*head)["rid"]}});
      // A failed read also ends the loop; the body is then short and the caller's comparison
      // fails.
      if (!chunk || (*chunk)["done"].get<bool>()) break;
      gsize size = 0;
      g_autofree guchar* bytes =
          g_base64_decode((*chunk)["data"].get<std::string>().c_str(), &size);
      body.append(reinterpret_cast<char*>(bytes), size);
    }
    return {*head, body};
  }

  shell::Application app_{shell::app_config(), shell::embedded_assets(), velto::page_names};
  std::unique_ptr<shell::Service> service_;
  shell::Owned<SoupServer> server_;
  int port_ = 0;
  static inline std::string data_home_;
  std::string origin_, seen_marker_;
  std::array<std::string, 1> allow_;
  std::array<std::string_view, 1> allow_views_;
  shell::UrlScope scope_;
  // The pattern repeats every 251 bytes, which divides no power of two: losing an 8192-byte block,
  // for example, would shift what follows by 160 and show up in the comparison.
  std::string big_ = [] {
    std::string bytes(200000, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 % 251);
    return bytes;
  }();
};

TEST_F(HttpService, SendsTheRequestAndStreamsALargeBodyInChunks) {
  auto [head, body] = fetch_all(config("/api/echo", "POST", header("x-marker", "m1"), "cGluZw=="));
  EXPECT_EQ(head["status"], 200);
  EXPECT_EQ(head["statusText"], "OK");
  EXPECT_EQ(body, "POST ping");
  EXPECT_EQ(seen_marker_, "m1");
  auto [big_head, big] = fetch_all(config("/api/big"));
  EXPECT_EQ(big.size(), big_.size());
  // Compared inside EXPECT_TRUE so that a mismatch does not print two bodies of 200000 bytes.
  EXPECT_TRUE(big == big_);
}

TEST_F(HttpService, FollowsRedirectsOnlyInsideTheScope) {
  auto [head, body] = fetch_all(config("/api/redirect-in"));
  EXPECT_EQ(head["url"], origin_ + "/api/echo");
  EXPECT_EQ(body, "GET ");
  // The first URL is in scope, so fetch accepts it; the refusal can only come from fetch_send,
  // once the redirect names its target.
  auto rid = call("fetch", config("/api/redirect-out"));
  ASSERT_TRUE(rid);
  auto refused = call("fetch_send", {{"rid", *rid}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "url not allowed on the configured scope: " + origin_ + "/private");
}

TEST_F(HttpService, RefusesBadRequestsBeforeSendingAnything) {
  struct Case {
    nlohmann::json args;
    std::string error;
  };
  // "/api/../private" matches the pattern as text but resolves to /private. The line break in the
  // x-a value would otherwise start a second header, x-b.
  for (auto& [args, error] : std::vector<Case>{
           {config("/private"), "url not allowed on the configured scope: " + origin_ + "/private"},
           {config("/api/../private"),
            "url not allowed on the configured scope: " + origin_ + "/api/../private"},
           {config("/api/echo", "GET", header("x-a", "1\r\nx-b: 2")), "invalid header x-a"},
           {config("/api/echo", "GET", header("bad header", "1")), "invalid header bad header"},
           {config("/api/echo", "GET", nlohmann::json::array({"x-a"})),
            "invalid args `headers` for command `fetch`: expected [[name, value], ...]"},
           {config("/api/echo", "GE T"),
            "invalid args `method` for command `fetch`: expected an HTTP method"},
           {nlohmann::json::object(),
            "invalid args `clientConfig` for command `fetch`: expected an object"},
       }) {
    auto result = call("fetch", args);
    ASSERT_FALSE(result) << args;
    EXPECT_EQ(result.error(), error);
  }
  for (auto operation : {"fetch_send", "fetch_cancel"}) {
    auto stale = call(operation, {{"rid", 4242}});
    ASSERT_FALSE(stale);
    EXPECT_EQ(stale.error(), "request id 4242 is invalid");
  }
  for (auto operation : {"fetch_read_body", "fetch_cancel_body"}) {
    auto stale = call(operation, {{"rid", 4242}});
    ASSERT_FALSE(stale);
    EXPECT_EQ(stale.error(), "response body id 4242 is invalid");
  }
  // A number written as a string is refused and not converted.
  auto wrong = call("fetch_send", {{"rid", "1"}});
  ASSERT_FALSE(wrong);
  EXPECT_EQ(
      wrong.error(),
      "invalid args `rid` for command `fetch_send`: expected a resource handle (unsigned integer)");
  // None of the refused calls may leave a handle behind in the application's resources.
  EXPECT_EQ(app_.resources().size(), 0u);
}

TEST_F(HttpService, KeepsCookiesInAPrivateFile) {
  fetch_all(config("/api/echo"));
  auto jar = std::string(data_home_) + "/" + std::string(shell::app_config().identity.identifier) +
             "/.cookies";
  struct stat info {};
  ASSERT_EQ(::stat(jar.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  std::ifstream file(jar);
  std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("kept\tyes"), std::string::npos) << text;
  // A new session sends the kept cookie back.
  service_ = shell::make_http_service();
  ASSERT_TRUE(service_->start(app_));
  auto rid = call("fetch", config("/api/echo"));
  ASSERT_TRUE(rid);
  ASSERT_TRUE(call("fetch_send", {{"rid", *rid}}));
}

}  // namespace
