// Validates config/app.json and writes it as C++ data for shell::app_config().
//
//   config_generator CONFIG.json OUTPUT.cpp PUBKEY_FILE KEY=VALUE...
//
// "${KEY}" in any string of the configuration is replaced by the build setting KEY; the
// release key is "${RELEASE_PUBKEY}" (the base64 of PUBKEY_FILE's text). Any fault stops the
// build with "config: <where>: <what>".
#include <sodium.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cpp_literal.h"

namespace {

using nlohmann::json;
using tools::cpp_string;

struct ConfigError {
  std::string text;
};

[[noreturn]] void fail(const std::string& where, const std::string& what) {
  throw ConfigError{where + ": " + what};
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) fail(path.string(), "cannot be read");
  std::ostringstream data;
  data << in.rdbuf();
  return data.str();
}

std::map<std::string, std::string> settings;

std::string expand(const std::string& where, const std::string& text) {
  std::string out;
  std::size_t pos = 0;
  while (true) {
    auto start = text.find("${", pos);
    if (start == std::string::npos) break;
    auto end = text.find('}', start);
    if (end == std::string::npos) fail(where, "unterminated \"${\"");
    auto key = text.substr(start + 2, end - start - 2);
    auto found = settings.find(key);
    if (found == settings.end()) fail(where, "unknown build setting \"" + key + "\"");
    out += text.substr(pos, start - pos) + found->second;
    pos = end + 1;
  }
  return out + text.substr(pos);
}

const json& member(const json& object, const std::string& where, const std::string& key) {
  if (!object.is_object()) fail(where, "must be an object");
  auto it = object.find(key);
  if (it == object.end()) fail(where, "missing \"" + key + "\"");
  return *it;
}

void only_keys(const json& object, const std::string& where, const std::set<std::string>& keys) {
  for (auto& [key, value] : object.items())
    if (!keys.contains(key)) fail(where, "unknown key \"" + key + "\"");
}

std::string text(const json& object, const std::string& where, const std::string& key) {
  auto& value = member(object, where, key);
  if (!value.is_string()) fail(where + "." + key, "must be a string");
  return expand(where + "." + key, value.get<std::string>());
}

bool flag(const json& object, const std::string& where, const std::string& key) {
  auto& value = member(object, where, key);
  if (!value.is_boolean()) fail(where + "." + key, "must be true or false");
  return value.get<bool>();
}

int positive(const json& object, const std::string& where, const std::string& key) {
  auto& value = member(object, where, key);
  if (!value.is_number_integer() || value.get<long>() <= 0 || value.get<long>() > 100000)
    fail(where + "." + key, "must be a positive integer");
  return value.get<int>();
}

std::vector<std::string> texts(const json& value, const std::string& where) {
  if (!value.is_array()) fail(where, "must be a list of strings");
  std::vector<std::string> out;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (!value[i].is_string()) fail(where, "must be a list of strings");
    out.push_back(expand(where, value[i].get<std::string>()));
  }
  return out;
}

// A span `name` over the items (an empty list is a valid, empty span).
std::string list_definition(const std::string& name, const std::vector<std::string>& items) {
  std::string out = "const std::string_view " + name + "_items[] = {";
  for (auto& item : items) out += cpp_string(item) + ", ";
  out += "\"\"};\nconst std::span<const std::string_view> " + name + "(" + name + "_items, " +
         std::to_string(items.size()) + ");\n";
  return out;
}

// The build profile: release (the default), dev or test.
std::string profile() {
  auto found = settings.find("PROFILE");
  if (found == settings.end()) return "release";
  if (found->second != "release" && found->second != "dev" && found->second != "test")
    fail("arguments", "PROFILE must be release, dev or test");
  return found->second;
}

// A pattern is an absolute http(s) address; "*" may only end it.
void check_pattern(const std::string& where, const std::string& pattern) {
  static const std::regex shape(R"(^https?://[a-z0-9.-]+(:[0-9]{1,5})?/[^*\s]*\*?$)");
  if (!std::regex_match(pattern, shape))
    fail(where, "\"" + pattern + "\" is not an http(s) address pattern");
}

// A release page must never reach plain http (a local port could take the session token);
// only the dev and test profiles talk to the dev service that way.
void check_allowed_transport(const std::string& where, const std::string& pattern) {
  if (pattern.starts_with("http://") && profile() == "release")
    fail(where, "\"" + pattern + "\" is plain http, which only the dev and test profiles allow");
}

struct Output {
  std::ostringstream data;  // namespace-scope arrays
  std::ostringstream config;
};

void generate_identity(const json& root, const std::filesystem::path& config_dir, Output& out) {
  const std::string where = "identity";
  auto& identity = member(root, "config", where);
  only_keys(identity, where,
            {"productName", "packageName", "description", "version", "identifier", "icon"});
  auto version = text(identity, where, "version");
  if (!std::regex_match(version,
                        std::regex(R"(^(0|[1-9][0-9]*)\.(0|[1-9][0-9]*)\.(0|[1-9][0-9]*)$)")))
    fail(where + ".version", "\"" + version + "\" is not major.minor.patch");
  auto identifier = text(identity, where, "identifier");
  if (!std::regex_match(
          identifier,
          std::regex(R"(^[a-z0-9][a-z0-9-]*\.[a-z0-9][a-z0-9-]*\.[a-z0-9][a-z0-9-]*$)")))
    fail(where + ".identifier", "\"" + identifier + "\" is not three dot-separated labels");
  auto& icon = member(identity, where, "icon");
  only_keys(icon, where + ".icon", {"file", "width", "height"});
  int width = positive(icon, where + ".icon", "width");
  int height = positive(icon, where + ".icon", "height");
  auto pixels = read_file(config_dir / text(icon, where + ".icon", "file"));
  if (pixels.size() != static_cast<std::size_t>(width) * height * 4)
    fail(where + ".icon", "the file holds " + std::to_string(pixels.size()) + " bytes, not " +
                              std::to_string(width * height * 4) + " (width * height RGBA pixels)");
  out.data << "alignas(4) const std::uint8_t icon_rgba[] = {\n"
           << tools::cpp_bytes(pixels) << "};\n";
  out.config << "  .identity = {\n"
             << "    .product_name = " << cpp_string(text(identity, where, "productName")) << ",\n"
             << "    .package_name = " << cpp_string(text(identity, where, "packageName")) << ",\n"
             << "    .description = " << cpp_string(text(identity, where, "description")) << ",\n"
             << "    .version = " << cpp_string(version) << ",\n"
             << "    .identifier = " << cpp_string(identifier) << ",\n"
             << "    .icon_rgba = icon_rgba,\n"
             << "    .icon_width = " << width << ",\n"
             << "    .icon_height = " << height << ",\n  },\n";
}

void generate_windows(const json& root, Output& out) {
  auto& windows = member(root, "config", "windows");
  if (!windows.is_array() || windows.empty()) fail("windows", "must be a non-empty list");
  static const std::vector<std::pair<std::string, std::string>> flags = {
      {"center", "center"},
      {"resizable", "resizable"},
      {"maximizable", "maximizable"},
      {"minimizable", "minimizable"},
      {"closable", "closable"},
      {"decorations", "decorations"},
      {"visible", "visible"},
      {"focus", "focus"},
      {"transparent", "transparent"},
      {"shadow", "shadow"},
      {"fullscreen", "fullscreen"},
      {"maximized", "maximized"},
      {"alwaysOnTop", "always_on_top"},
      {"skipTaskbar", "skip_taskbar"},
      {"dragDropEnabled", "drag_drop_enabled"},
      {"zoomHotkeysEnabled", "zoom_hotkeys_enabled"},
      {"incognito", "incognito"},
  };
  std::set<std::string> allowed = {"label", "url", "title", "width", "height", "backgroundColor"};
  for (auto& [key, field] : flags) allowed.insert(key);
  std::set<std::string> labels;
  out.data << "const WindowSettings windows[] = {\n";
  for (std::size_t i = 0; i < windows.size(); ++i) {
    auto where = "windows[" + std::to_string(i) + "]";
    auto& window = windows[i];
    only_keys(window, where, allowed);
    auto label = text(window, where, "label");
    if (!std::regex_match(label, std::regex("^[A-Za-z0-9_-]+$")))
      fail(where + ".label", "must be letters, digits, '-' or '_'");
    if (!labels.insert(label).second) fail(where + ".label", "\"" + label + "\" is used twice");
    auto& colour = member(window, where, "backgroundColor");
    if (!colour.is_array() || colour.size() != 4)
      fail(where + ".backgroundColor", "must be [red, green, blue, alpha]");
    std::string rgba;
    for (auto& channel : colour) {
      if (!channel.is_number_integer() || channel.get<int>() < 0 || channel.get<int>() > 255)
        fail(where + ".backgroundColor", "channels must be integers from 0 to 255");
      rgba += std::to_string(channel.get<int>()) + ", ";
    }
    out.data << "  {\n    .label = " << cpp_string(label) << ",\n"
             << "    .url = " << cpp_string(text(window, where, "url")) << ",\n"
             << "    .title = " << cpp_string(text(window, where, "title")) << ",\n"
             << "    .width = " << positive(window, where, "width") << ",\n"
             << "    .height = " << positive(window, where, "height") << ",\n";
    // Designated initialisers follow the declaration order; the colour comes after "shadow".
    for (auto& [key, field] : flags) {
      out.data << "    ." << field << " = " << (flag(window, where, key) ? "true" : "false")
               << ",\n";
      if (field == "shadow") out.data << "    .background_color = {" << rgba << "},\n";
    }
    out.data << "  },\n";
  }
  out.data << "};\n";
  out.config << "  .windows = windows,\n";
}

void generate_csp(const json& root, Output& out) {
  auto& csp = member(root, "config", "csp");
  if (!csp.is_object() || csp.empty()) fail("csp", "must be an object of directives");
  std::string table = "const CspDirective csp[] = {\n";
  std::size_t index = 0;
  for (auto& [name, sources] : csp.items()) {
    auto where = "csp." + name;
    if (!std::regex_match(name, std::regex("^[a-z]+(-[a-z]+)*$")))
      fail(where, "is not a directive name");
    auto list = texts(sources, where);
    for (auto& source : list)
      if (source.empty() || source.find_first_of(" ;,\t\n") != std::string::npos)
        fail(where, "source \"" + source + "\" is empty or holds a separator");
    out.data << list_definition("csp_" + std::to_string(index), list);
    table += "  {" + cpp_string(name) + ", csp_" + std::to_string(index) + "},\n";
    ++index;
  }
  out.data << table << "};\n";
  out.config << "  .csp = csp,\n";
}

void generate_updater(const json& root, Output& out) {
  auto& updater = member(root, "config", "updater");
  only_keys(updater, "updater", {"endpoints", "pubkey", "windows"});
  auto endpoints = texts(member(updater, "updater", "endpoints"), "updater.endpoints");
  if (endpoints.empty()) fail("updater.endpoints", "needs at least one address");
  for (auto& endpoint : endpoints)
    if (!endpoint.starts_with("https://") && !endpoint.starts_with("http://localhost"))
      fail("updater.endpoints", "\"" + endpoint + "\" must be https (or the loopback dev server)");
  auto key = text(updater, "updater", "pubkey");
  if (key.size() != 152) fail("updater.pubkey", "must be 152 base64 characters");
  auto& windows = member(updater, "updater", "windows");
  out.data << list_definition("updater_endpoints", endpoints);
  out.config << "  .updater = {\n    .endpoints = updater_endpoints,\n"
             << "    .public_key = " << cpp_string(key) << ",\n"
             << "    .windows_install_mode = "
             << cpp_string(text(windows, "updater.windows", "installMode")) << ",\n  },\n";
}

void generate_capabilities(const json& root, Output& out) {
  auto& scopes = member(root, "config", "scopes");
  if (!scopes.is_object()) fail("scopes", "must be an object");
  std::map<std::string, std::size_t> scope_index;
  std::string scope_table = "const UrlScope scopes[] = {\n";
  for (auto& [name, scope] : scopes.items()) {
    auto where = "scopes." + name;
    only_keys(scope, where, {"allow", "deny"});
    auto allow = texts(member(scope, where, "allow"), where + ".allow");
    auto deny = texts(member(scope, where, "deny"), where + ".deny");
    for (auto& pattern : allow) {
      check_pattern(where + ".allow", pattern);
      check_allowed_transport(where + ".allow", pattern);
    }
    for (auto& pattern : deny) check_pattern(where + ".deny", pattern);
    auto i = scope_index.size();
    scope_index[name] = i;
    out.data << list_definition("scope_" + std::to_string(i) + "_allow", allow)
             << list_definition("scope_" + std::to_string(i) + "_deny", deny);
    auto suffix = std::to_string(i);
    scope_table +=
        "  {" + cpp_string(name) + ", scope_" + suffix + "_allow, scope_" + suffix + "_deny},\n";
  }
  out.data << scope_table << "};\n";

  auto& capabilities = member(root, "config", "capabilities");
  if (!capabilities.is_array()) fail("capabilities", "must be a list");
  std::string table = "const Capability capabilities[] = {\n";
  static const std::regex name_shape("^[a-z][a-z0-9_-]*$");
  for (std::size_t c = 0; c < capabilities.size(); ++c) {
    auto where = "capabilities[" + std::to_string(c) + "]";
    auto& capability = capabilities[c];
    only_keys(capability, where, {"identifier", "windows", "permissions"});
    auto windows = texts(member(capability, where, "windows"), where + ".windows");
    if (windows.empty()) fail(where + ".windows", "needs at least one window pattern");
    auto& permissions = member(capability, where, "permissions");
    if (!permissions.is_object()) fail(where + ".permissions", "must be an object of services");
    std::string rows;
    std::set<std::string> seen;
    for (auto& [service, operations] : permissions.items()) {
      auto service_where = where + ".permissions." + service;
      if (!std::regex_match(service, name_shape)) fail(service_where, "is not a service name");
      if (!operations.is_array() || operations.empty())
        fail(service_where, "must be a non-empty list of operations");
      for (auto& entry : operations) {
        std::string operation;
        std::string scope = "nullptr";
        if (entry.is_string()) {
          operation = entry.get<std::string>();
        } else if (entry.is_object()) {
          only_keys(entry, service_where, {"op", "scope"});
          operation = text(entry, service_where, "op");
          auto scope_name = text(entry, service_where, "scope");
          auto found = scope_index.find(scope_name);
          if (found == scope_index.end())
            fail(service_where, "unknown scope \"" + scope_name + "\"");
          scope = "&scopes[" + std::to_string(found->second) + "]";
        } else {
          fail(service_where, "operations are names or {\"op\", \"scope\"} objects");
        }
        if (!std::regex_match(operation, name_shape))
          fail(service_where, "\"" + operation + "\" is not an operation name");
        if (!seen.insert(service + "|" + operation).second)
          fail(service_where, "\"" + operation + "\" is listed twice");
        rows += "  {" + cpp_string(service) + ", " + cpp_string(operation) + ", " + scope + "},\n";
      }
    }
    out.data << list_definition("capability_" + std::to_string(c) + "_windows", windows);
    out.data << "const Permission capability_" << c << "_permissions[] = {\n" << rows << "};\n";
    auto suffix = std::to_string(c);
    table += "  {" + cpp_string(text(capability, where, "identifier")) + ", capability_" + suffix +
             "_windows, capability_" + suffix + "_permissions},\n";
  }
  out.data << table << "};\n";
  out.config << "  .capabilities = capabilities,\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr,
                 "usage: config_generator CONFIG.json OUTPUT.cpp PUBKEY_FILE KEY=VALUE...\n");
    return 2;
  }
  try {
    if (sodium_init() < 0) fail("libsodium", "cannot start");
    for (int i = 4; i < argc; ++i) {
      std::string setting = argv[i];
      auto equals = setting.find('=');
      if (equals == std::string::npos) fail("arguments", "\"" + setting + "\" is not KEY=VALUE");
      settings[setting.substr(0, equals)] = setting.substr(equals + 1);
    }
    profile();  // a misspelt profile stops the build here
    auto key_text = read_file(argv[3]);
    std::string key_base64(
        sodium_base64_encoded_len(key_text.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(key_base64.data(), key_base64.size(),
                      reinterpret_cast<const unsigned char*>(key_text.data()), key_text.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    key_base64.resize(std::strlen(key_base64.c_str()));
    settings["RELEASE_PUBKEY"] = key_base64;

    std::filesystem::path config_path = argv[1];
    json root;
    try {
      root = json::parse(read_file(config_path));
    } catch (const json::parse_error& error) {
      fail(config_path.string(), error.what());
    }
    only_keys(root, "config", {"identity", "windows", "csp", "updater", "scopes", "capabilities"});
    Output out;
    generate_identity(root, config_path.parent_path(), out);
    generate_windows(root, out);
    generate_csp(root, out);
    generate_updater(root, out);
    generate_capabilities(root, out);

    std::ostringstream source;
    source << "// Generated by tools/config_generator from config/app.json; do not edit.\n"
           << "#include \"shell/config.h\"\n\nnamespace shell {\nnamespace {\n\n"
           << out.data.str() << "\nconst AppConfig config = {\n"
           << out.config.str()
           << "};\n\n}  // namespace\n\nconst AppConfig& app_config() { return config; }\n\n"
           << "}  // namespace shell\n";
    // Rewrite only on change, so that an unchanged configuration rebuilds nothing.
    auto generated = source.str();
    std::ifstream existing(argv[2], std::ios::binary);
    std::ostringstream previous;
    previous << existing.rdbuf();
    if (!existing || previous.str() != generated) {
      std::ofstream file(argv[2], std::ios::binary | std::ios::trunc);
      file << generated;
      if (!file) fail(argv[2], "cannot be written");
    }
  } catch (const ConfigError& error) {
    std::fprintf(stderr, "config: %s\n", error.text.c_str());
    return 1;
  }
  return 0;
}
