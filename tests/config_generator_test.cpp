// A malformed configuration stops the build with a message that says where and what.
#include <glib.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

struct GeneratorRun {
  // Exit code of the generator, or -1 when it did not exit normally, for example when a signal
  // ended it.
  int status;
  std::string error;
  // Text of out.cpp, empty when that file cannot be opened. Read it after status 0 only, since the
  // runs of one test share the file.
  std::string output;
};

class ConfigGenerator : public testing::Test {
 protected:
  void SetUp() override {
    dir_ =
        fs::temp_directory_path() / ("velto-config-" + std::to_string(::getpid()) + "-" +
                                     testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
    std::ifstream in(VELTO_CONFIG_DIR "/app.json");
    config_ = json::parse(in);
    fs::copy_file(VELTO_CONFIG_DIR "/icon.rgba", dir_ / "icon.rgba",
                  fs::copy_options::overwrite_existing);
  }
  void TearDown() override { fs::remove_all(dir_); }

  GeneratorRun generate(const std::string& text, const std::string& profile = "release") {
    // The temporary stream is destroyed at the end of this statement, which flushes and closes
    // app.json before the generator opens it.
    std::ofstream(dir_ / "app.json") << text;
    auto output = (dir_ / "out.cpp").string();
    auto config = (dir_ / "app.json").string();
    std::vector<std::string> args = {VELTO_CONFIG_GENERATOR,
                                     config,
                                     output,
                                     VELTO_PUBKEY_FILE,
                                     "SERVICE_SITE=https://velto.gg",
                                     "APP_IDENTIFIER=gg.velto.desktop",
                                     "AVATAR_HOST=https://cdn.discordapp.com",
                                     "IPC_ORIGIN=http://ipc.localhost",
                                     "PROFILE=" + profile};
    std::vector<char*> argv;
    // argv holds pointers into the strings of args, so the loop takes references and args must
    // stay unchanged until the spawn returns. Looping over copies would leave dangling pointers.
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    g_autofree char* err = nullptr;
    int wait_status = 0;
    g_autoptr(GError) error = nullptr;
    // Waits for the child to end and collects its stderr in err. ASSERT cannot be used here,
    // because it returns without a value and this function has to return one. Should the spawn
    // itself fail, wait_status stays 0 and this expectation is what fails the test.
    EXPECT_TRUE(g_spawn_sync(nullptr, argv.data(), nullptr, G_SPAWN_STDOUT_TO_DEV_NULL, nullptr,
                             nullptr, nullptr, &err, &wait_status, &error));
    std::ifstream generated(output);
    // The extra parentheses make this a variable; without them the line would declare a function.
    std::string source((std::istreambuf_iterator<char>(generated)),
                       std::istreambuf_iterator<char>());
    return {WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1, err ? err : "", source};
  }

  fs::path dir_;
  json config_;
};

TEST_F(ConfigGenerator, TheShippedConfigurationGenerates) {
  auto run = generate(config_.dump());
  EXPECT_EQ(run.status, 0) << run.error;
  EXPECT_EQ(run.error, "");
  EXPECT_NE(run.output.find("const AppConfig& app_config()"), std::string::npos);
  // The quotes are part of the search, so the whole string literal must match, with the site that
  // generate() passes as SERVICE_SITE.
  EXPECT_NE(run.output.find("\"https://velto.gg/api/desktop/*\""), std::string::npos);
  EXPECT_EQ(run.output.find("${"), std::string::npos);
  // A release build's page reaches no plain http address, not even on this machine.
  EXPECT_EQ(run.output.find("\"http://localhost"), std::string::npos);
}

TEST_F(ConfigGenerator, PlainHttpScopesAreForTheDevAndTestProfilesOnly) {
  // Works on a copy: the last check of this test needs config_ without the plain http entry, so
  // that the profile is the only thing wrong.
  auto changed = config_;
  changed["scopes"]["opener"]["allow"].push_back("http://localhost:3000/*");
  auto release = generate(changed.dump());
  EXPECT_EQ(release.status, 1);
  EXPECT_EQ(release.error,
            "config: scopes.opener.allow: \"http://localhost:3000/*\" is plain http, which only "
            "the dev and test profiles allow\n");
  for (auto profile : {"dev", "test"}) {
    auto run = generate(changed.dump(), profile);
    EXPECT_EQ(run.status, 0) << profile << run.error;
    EXPECT_NE(run.output.find("\"http://localhost:3000/*\""), std::string::npos) << profile;
  }
  EXPECT_EQ(generate(config_.dump(), "staging").error,
            "config: arguments: PROFILE must be release, dev or test\n");
}

TEST_F(ConfigGenerator, MalformedConfigurationsFailClearly) {
  struct Case {
    std::string name;
    std::function<void(json&)> change;
    std::string message;
  };
  // Each change breaks one rule of the shipped file. In the icon case, width 16 with the height
  // left at 32 asks for 16 * 32 * 4 = 2048 bytes while the file holds 4096. The key "resizeable"
  // is misspelt on purpose. The windows[1] in the duplicate label message relies on the shipped
  // file having a single window.
  std::vector<Case> cases = {
      {"missing version", [](json& c) { c["identity"].erase("version"); },
       "config: identity: missing \"version\""},
      {"bad version", [](json& c) { c["identity"]["version"] = "0.2"; },
       "config: identity.version: \"0.2\" is not major.minor.patch"},
      {"bad identifier", [](json& c) { c["identity"]["identifier"] = "velto"; },
       "config: identity.identifier: \"velto\" is not three dot-separated labels"},
      {"icon size", [](json& c) { c["identity"]["icon"]["width"] = 16; },
       "config: identity.icon: the file holds 4096 bytes, not 2048 (width * height RGBA pixels)"},
      {"unknown window key", [](json& c) { c["windows"][0]["resizeable"] = true; },
       "config: windows[0]: unknown key \"resizeable\""},
      {"flag type", [](json& c) { c["windows"][0]["decorations"] = "no"; },
       "config: windows[0].decorations: must be true or false"},
      {"duplicate label", [](json& c) { c["windows"].push_back(c["windows"][0]); },
       "config: windows[1].label: \"main\" is used twice"},
      {"colour", [](json& c) { c["windows"][0]["backgroundColor"][1] = 256; },
       "config: windows[0].backgroundColor: channels must be integers from 0 to 255"},
      {"source with separator", [](json& c) { c["csp"]["img-src"].push_back("data: https://x"); },
       "config: csp.img-src: source \"data: https://x\" is empty or holds a separator"},
      {"unknown scope",
       [](json& c) { c["capabilities"][0]["permissions"]["opener"][0]["scope"] = "web"; },
       "config: capabilities[0].permissions.opener: unknown scope \"web\""},
      {"duplicate operation",
       [](json& c) { c["capabilities"][0]["permissions"]["app"].push_back("version"); },
       "config: capabilities[0].permissions.app: \"version\" is listed twice"},
      {"pattern", [](json& c) { c["scopes"]["http"]["allow"].push_back("https://velto.gg/a*b"); },
       "config: scopes.http.allow: \"https://velto.gg/a*b\" is not an http(s) address pattern"},
      {"unknown setting", [](json& c) { c["identity"]["productName"] = "${PRODUCT}"; },
       "config: identity.productName: unknown build setting \"PRODUCT\""},
      {"insecure endpoint", [](json& c) { c["updater"]["endpoints"][0] = "http://velto.gg/u"; },
       "config: updater.endpoints: \"http://velto.gg/u\" must be https (or the loopback dev "
       "server)"},
  };
  for (auto& [name, change, message] : cases) {
    auto changed = config_;
    change(changed);
    auto run = generate(changed.dump());
    EXPECT_EQ(run.status, 1) << name;
    // Compares the entire stderr text, so a second message after the expected one would fail too.
    EXPECT_EQ(run.error, message + "\n") << name;
  }
}

TEST_F(ConfigGenerator, TextThatIsNotJsonFails) {
  auto run = generate("{\"identity\": ");
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(run.error.starts_with("config: " + (dir_ / "app.json").string() + ": ")) << run.error;
}

}  // namespace
