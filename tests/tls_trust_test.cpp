// The choice of the certificate authority bundle, and that the chosen bundle is what a real
// libsoup request to a local TLS server then trusts (a certificate authority made with openssl
// for the run).
#include "shell/tls_trust.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <libsoup/soup.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "support/test_files.h"

namespace fs = std::filesystem;
using test_files::write_file;

namespace {

// Gives a test a fresh directory of its own and removes it with its contents afterwards. A fixture
// that overrides SetUp or TearDown must call the ones here too: first in SetUp, because the
// directory has to exist, and last in TearDown.
class TempDirectory : public testing::Test {
 protected:
  void SetUp() override {
    g_autofree char* made = g_dir_make_tmp("velto-tls-trust-XXXXXX", nullptr);
    // A null result ends SetUp with directory_ still empty; GoogleTest then skips the test body
    // but still runs TearDown.
    ASSERT_NE(made, nullptr);
    directory_ = made;
  }
  void TearDown() override {
    // The overload that takes an error code does not throw on a failed removal, so cleaning up
    // cannot fail a test that passed.
    std::error_code ignored;
    fs::remove_all(directory_, ignored);
  }
  fs::path directory_;
};

// What a folder holds at one name.
enum class Entry { absent, file, directory, link_to_file, dangling_link };

// Puts the wanted kind of entry at the path. For absent nothing is made, and the path stays a mere
// name.
void make_entry(const fs::path& path, Entry entry) {
  switch (entry) {
    case Entry::absent:
      break;
    case Entry::file:
      write_file(path, "certificates\n");
      break;
    case Entry::directory:
      fs::create_directory(path);
      break;
    case Entry::link_to_file:
      // The target lies beside the link under a longer name, such as candidate-0.pem.target, so it
      // cannot be mistaken for another candidate.
      write_file(path.string() + ".target", "certificates\n");
      fs::create_symlink(path.string() + ".target", path);
      break;
    case Entry::dangling_link:
      // Nothing creates the .gone file, so the link itself exists while following it finds
      // nothing.
      fs::create_symlink(path.string() + ".gone", path);
      break;
  }
}

// One row of the table below: what lies at the expected path, what lies at the candidate paths in
// order, and which candidate must win.
struct ChoiceCase {
  const char* name;
  Entry expected;
  std::vector<Entry> candidates;
  std::optional<std::size_t> chosen;  // index into candidates, or no change
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of the raw
// bytes of the struct.
void PrintTo(const ChoiceCase& c, std::ostream* out) { *out << c.name; }

// WithParamInterface adds only the parameter; TestWithParam would bring in testing::Test a second
// time, beside the one from TempDirectory.
class TrustChoice : public TempDirectory, public testing::WithParamInterface<ChoiceCase> {};

TEST_P(TrustChoice, PicksTheFirstExistingBundleOnlyWhenTheExpectedOneIsMissing) {
  const auto& c = GetParam();
  auto expected = directory_ / "ca-certificates.crt";
  make_entry(expected, c.expected);
  std::vector<fs::path> candidates;
  for (std::size_t i = 0; i < c.candidates.size(); ++i) {
    // The number in the name is the position in the list, the same index that the case's chosen
    // field refers to.
    candidates.push_back(directory_ / ("candidate-" + std::to_string(i) + ".pem"));
    make_entry(candidates.back(), c.candidates[i]);
  }
  auto chosen = shell::choose_trust_file(expected, candidates);
  // Tests whether an index is given, not its value: an index of 0 takes this branch too.
  if (c.chosen) {
    ASSERT_TRUE(chosen.has_value());
    EXPECT_EQ(*chosen, candidates[*c.chosen]);
  } else {
    // The streamed value is evaluated only when the expectation fails, which is when chosen holds
    // a path.
    EXPECT_FALSE(chosen.has_value()) << *chosen;
  }
}

// Order decides among existing files: in ExpectedAbsentLaterExists entries 0 and 1 are absent and
// 2 and 3 are files, so the answer is 2. A directory or dangling link counts as missing, both
// among the candidates and, for the link, at the expected path.
INSTANTIATE_TEST_SUITE_P(
    Cases, TrustChoice,
    testing::Values(
        ChoiceCase{"ExpectedPresent", Entry::file, {Entry::file, Entry::file}, std::nullopt},
        ChoiceCase{"ExpectedLinkPresent", Entry::link_to_file, {Entry::file}, std::nullopt},
        ChoiceCase{"ExpectedAbsentFirstExists", Entry::absent, {Entry::file, Entry::file}, 0},
        ChoiceCase{"ExpectedAbsentLaterExists",
                   Entry::absent,
                   {Entry::absent, Entry::absent, Entry::file, Entry::file},
                   2},
        ChoiceCase{"ExpectedDanglingLink", Entry::dangling_link, {Entry::absent, Entry::file}, 1},
        ChoiceCase{"DirectoryIsNoBundle", Entry::absent, {Entry::directory, Entry::file}, 1},
        ChoiceCase{"DanglingLinkIsNoBundle", Entry::absent, {Entry::dangling_link, Entry::file}, 1},
        ChoiceCase{"LinkedBundle", Entry::absent, {Entry::link_to_file}, 0},
        ChoiceCase{"NoneExists", Entry::absent, {Entry::absent, Entry::directory}, std::nullopt},
        ChoiceCase{"EmptyList", Entry::absent, {}, std::nullopt}),
    [](const testing::TestParamInfo<ChoiceCase>& c) { return std::string(c.param.name); });

TEST(SystemTrustFiles, AreAbsoluteAndExcludeTheDefault) {
  auto files = shell::system_trust_files();
  // Fatal, because front() on an empty list would be undefined.
  ASSERT_FALSE(files.empty());
  // The first existing file wins, so the order of the list matters and its head is pinned here.
  EXPECT_EQ(files.front(), fs::path("/etc/pki/tls/certs/ca-bundle.crt"));
  for (const auto& file : files) {
    EXPECT_TRUE(file.is_absolute()) << file;
    EXPECT_NE(file, shell::default_trust_file);
  }
}

using TrustInstall = TempDirectory;

TEST_F(TrustInstall, ChangesNothingWhenTheExpectedBundleExists) {
  auto expected = directory_ / "ca-certificates.crt";
  write_file(expected, "certificates\n");
  write_file(directory_ / "other.pem", "certificates\n");
  GTlsBackend* backend = g_tls_backend_get_default();
  // The getter returns a reference of our own. Holding it until the end keeps the object alive, so
  // a new database cannot reuse its address and equal pointers really mean the same database.
  g_autoptr(GTlsDatabase) before = g_tls_backend_get_default_database(backend);
  auto used = shell::use_system_trust_store(expected, std::vector{directory_ / "other.pem"});
  ASSERT_TRUE(used.has_value()) << used.error();
  // The result has two layers: the outer one tells success from an error, the inner one holds the
  // installed path. Success with an empty inner value means that nothing was installed.
  EXPECT_FALSE(used->has_value());
  g_autoptr(GTlsDatabase) after = g_tls_backend_get_default_database(backend);
  EXPECT_EQ(before, after);
}

TEST_F(TrustInstall, ChangesNothingWhenNoBundleExists) {
  GTlsBackend* backend = g_tls_backend_get_default();
  g_autoptr(GTlsDatabase) before = g_tls_backend_get_default_database(backend);
  // Neither path was created in this test's directory, and finding no bundle counts as success,
  // not as an error.
  auto used = shell::use_system_trust_store(directory_ / "ca-certificates.crt",
                                            std::vector{directory_ / "missing.pem"});
  ASSERT_TRUE(used.has_value()) << used.error();
  EXPECT_FALSE(used->has_value());
  g_autoptr(GTlsDatabase) after = g_tls_backend_get_default_database(backend);
  EXPECT_EQ(before, after);
}

TEST_F(TrustInstall, AnUnreadableBundleIsAnError) {
  // Calls the install step directly, since the choice before it would pass over a missing file and
  // never reach this error.
  auto installed = shell::install_trust_file(directory_ / "missing.pem");
  ASSERT_FALSE(installed.has_value());
  EXPECT_NE(installed.error().find("missing.pem"), std::string::npos) << installed.error();
}

// Runs the command through the shell, which the cd, && and redirections below rely on. ASSERT_EQ
// needs a function returning void and leaves only this helper when it fails.
void run(const std::string& command) { ASSERT_EQ(std::system(command.c_str()), 0) << command; }

// A local TLS server with a certificate for localhost signed by a certificate authority of its
// own, made with openssl for the case.
class TrustedRequest : public TempDirectory {
 protected:
  // The steps build on each other: the authority's key and certificate, the server's key and
  // signing request, the signed certificate, then the server that loads it.
  void SetUp() override {
    TempDirectory::SetUp();
    auto d = directory_.string();
    // The -x509 option makes a self-signed certificate instead of a request, and -nodes leaves the
    // key unencrypted so that openssl asks for no passphrase. The two extensions mark it as an
    // authority that may sign others.
    run("cd '" + d +
        "' && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 "
        "-subj /CN=velto-tls-trust-test-ca"
        " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=keyCertSign"
        " -keyout ca.key -out ca.pem 2>/dev/null");
    run("cd '" + d +
        "' && openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj "
        "/CN=localhost -keyout server.key -out server.csr 2>/dev/null");
    // The client checks the host name against subjectAltName, so localhost must be listed here.
    // The extensions go in a file because the signing step below reads them from there.
    write_file(directory_ / "server.ext",
               "subjectAltName=DNS:localhost,IP:127.0.0.1\nbasicConstraints=CA:FALSE\n");
    run("cd '" + d +
        "' && openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key"
        " -CAcreateserial -days 2 -extfile server.ext -out server.pem 2>/dev/null");

    GError* error = nullptr;
    g_autoptr(GTlsCertificate) certificate = g_tls_certificate_new_from_files(
        (directory_ / "server.pem").c_str(), (directory_ / "server.key").c_str(), &error);
    ASSERT_NE(certificate, nullptr) << error->message;
    server_ = soup_server_new("tls-certificate", certificate, nullptr);
    soup_server_add_handler(
        server_, nullptr,
        +[](SoupServer*, SoupServerMessage* message, const char*, GHashTable*, gpointer) {
          soup_server_message_set_status(message, 200, nullptr);
          // The body is a string literal, so libsoup may use it without copying; 7 is its length
          // without the closing NUL.
          soup_server_message_set_response(message, "text/plain", SOUP_MEMORY_STATIC, "trusted", 7);
        },
        nullptr, nullptr);
    auto options = static_cast<SoupServerListenOptions>(SOUP_SERVER_LISTEN_IPV4_ONLY |
                                                        SOUP_SERVER_LISTEN_HTTPS);
    // Port 0 lets the system pick a free port, so parallel runs do not collide; the port is read
    // back from the server's addresses below.
    ASSERT_TRUE(soup_server_listen_local(server_, 0, options, &error)) << error->message;
    GSList* uris = soup_server_get_uris(server_);
    ASSERT_NE(uris, nullptr);
    url_ =
        "https://localhost:" + std::to_string(g_uri_get_port(static_cast<GUri*>(uris->data))) + "/";
    // The caller owns both the list and the addresses in it.
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
  }
  // The default database belongs to the whole process, so it is reset here even when a test
  // stopped halfway; otherwise later tests would inherit it.
  void TearDown() override {
    // Back to the backend's own database, as if none had been set.
    g_tls_backend_set_default_database(g_tls_backend_get_default(), nullptr);
    // Still null when SetUp stopped before creating the server.
    if (server_ != nullptr) g_object_unref(server_);
    TempDirectory::TearDown();
  }

  // Either error is set, with status 0 and an empty body, or error is null and the other two are
  // filled. The caller frees the error.
  struct Answer {
    guint status = 0;
    std::string body;
    GError* error = nullptr;  // owned
  };

  // One GET from a new session, as the host's services make them; the server answers on this
  // thread's main context, which turns until the answer is in.
  Answer get() {
    // A new session has no open connection from an earlier call, so the certificate is checked
    // anew under the database in force now.
    g_autoptr(SoupSession) session = soup_session_new();
    g_autoptr(SoupMessage) message = soup_message_new("GET", url_.c_str());
    struct Pending {
      bool done = false;
      GBytes* bytes = nullptr;
      GError* error = nullptr;
    } pending;
    // The callback writes into pending on this stack frame, so the function must not return before
    // done is set.
    soup_session_send_and_read_async(
        session, message, G_PRIORITY_DEFAULT, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
          auto* p = static_cast<Pending*>(data);
          p->bytes = soup_session_send_and_read_finish(SOUP_SESSION(source), result, &p->error);
          p->done = true;
        },
        &pending);
    while (!pending.done) g_main_context_iteration(nullptr, TRUE);
    Answer answer;
    answer.error = pending.error;
    if (pending.bytes != nullptr) {
      answer.status = soup_message_get_status(message);
      gsize size = 0;
      auto* data = static_cast<const char*>(g_bytes_get_data(pending.bytes, &size));
      // Copies by size before the bytes are released below.
      answer.body.assign(data, size);
      g_bytes_unref(pending.bytes);
    }
    return answer;
  }

  SoupServer* server_ = nullptr;
  std::string url_;
};

// Sends the same request to the same server three times, with only the process's default database
// changing in between: refused, accepted, refused.
TEST_F(TrustedRequest, SucceedsOnlyWithTheChosenBundleInstalled) {
  // Without it: the server's authority is unknown, and the request fails its certificate check.
  {
    auto answer = get();
    ASSERT_NE(answer.error, nullptr) << "an untrusted server was accepted: " << answer.status;
    // The exact error matters: a refused connection, for instance, would also fail but prove
    // nothing about trust.
    EXPECT_TRUE(g_error_matches(answer.error, G_TLS_ERROR, G_TLS_ERROR_BAD_CERTIFICATE))
        << answer.error->message;
    g_error_free(answer.error);
  }

  // The expected bundle is missing and the second candidate holds the authority.
  auto used = shell::use_system_trust_store(
      directory_ / "ca-certificates.crt",
      std::vector{directory_ / "absent" / "ca-bundle.crt", directory_ / "ca.pem"});
  ASSERT_TRUE(used.has_value()) << used.error();
  ASSERT_TRUE(used->has_value());
  // The folder named absent is never made, so the choice falls to the second candidate. The first
  // star opens the result, the second the optional path.
  EXPECT_EQ(**used, directory_ / "ca.pem");
  {
    auto answer = get();
    ASSERT_EQ(answer.error, nullptr) << answer.error->message;
    EXPECT_EQ(answer.status, 200u);
    EXPECT_EQ(answer.body, "trusted");
  }

  // Back to the backend's own database: refused again, so the installed bundle made the change.
  g_tls_backend_set_default_database(g_tls_backend_get_default(), nullptr);
  {
    auto answer = get();
    ASSERT_NE(answer.error, nullptr) << "an untrusted server was accepted: " << answer.status;
    EXPECT_TRUE(g_error_matches(answer.error, G_TLS_ERROR, G_TLS_ERROR_BAD_CERTIFICATE))
        << answer.error->message;
    g_error_free(answer.error);
  }
}

}  // namespace
