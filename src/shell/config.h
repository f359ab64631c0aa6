// The compiled-in configuration of a shell application. The values are generated at build time
// from config/ (tools/config_generator.cpp) and never change while the program runs.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace shell {

struct AppIdentity {
  std::string_view product_name;
  std::string_view package_name;
  std::string_view description;
  std::string_view version;
  std::string_view identifier;
  // Window icon: width * height RGBA pixels, rows top to bottom.
  std::span<const std::uint8_t> icon_rgba;
  int icon_width = 0;
  int icon_height = 0;
};

struct Rgba {
  std::uint8_t red = 0, green = 0, blue = 0, alpha = 255;
};

struct WindowSettings {
  std::string_view label;
  std::string_view url;
  std::string_view title;
  int width = 800;
  int height = 600;
  bool center = false;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool decorations = true;
  bool visible = true;
  bool focus = true;
  bool transparent = false;
  bool shadow = true;
  Rgba background_color;
  bool fullscreen = false;
  bool maximized = false;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool drag_drop_enabled = true;
  bool zoom_hotkeys_enabled = false;
  bool incognito = false;
};

// One content security policy directive: its name and its sources in order.
struct CspDirective {
  std::string_view name;
  std::span<const std::string_view> sources;
};

// Address patterns: a full address in which a trailing "*" matches any remainder.
struct UrlScope {
  std::string_view name;
  std::span<const std::string_view> allow;
  std::span<const std::string_view> deny;
};

// One admitted operation of a shell service, with the address scope it runs under (if any).
struct Permission {
  std::string_view service;
  std::string_view operation;
  const UrlScope* scope = nullptr;
};

struct Capability {
  std::string_view identifier;
  std::span<const std::string_view> window_patterns;  // glob patterns over window labels
  std::span<const Permission> permissions;
};

struct UpdaterSettings {
  std::span<const std::string_view> endpoints;
  std::string_view public_key;  // base64 of the two-line minisign public key text
  std::string_view windows_install_mode;
};

struct AppConfig {
  AppIdentity identity;
  std::span<const WindowSettings> windows;
  std::span<const CspDirective> csp;
  UpdaterSettings updater;
  std::span<const Capability> capabilities;
};

// Generated.
const AppConfig& app_config();

}  // namespace shell
