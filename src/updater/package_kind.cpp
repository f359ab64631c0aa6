#include "updater/package_kind.h"

#ifndef VELTO_PACKAGE_KIND_LETTERS
#define VELTO_PACKAGE_KIND_LETTERS "UNK"
#endif

namespace updater {
namespace {

// Kept in the file as one searchable run of bytes; volatile so that the compiler neither folds
// the letters into the code that reads them nor drops the array.
[[gnu::used]] volatile const char marker[28] =
    "__VELTO_PACKAGE_KIND_IS_" VELTO_PACKAGE_KIND_LETTERS;
static_assert(sizeof(marker) == 28, "the marker is 27 bytes and a terminator");

}  // namespace

std::string_view package_kind_marker() {
  static const std::string copy = [] {
    std::string text(27, '\0');
    for (std::size_t i = 0; i < text.size(); ++i) text[i] = marker[i];
    return text;
  }();
  return copy;
}

std::optional<PackageKind> package_kind_from_marker(std::string_view marker_text) {
  if (marker_text.size() < 4 || marker_text[marker_text.size() - 4] != '_') return std::nullopt;
  auto letters = marker_text.substr(marker_text.size() - 3);
  if (letters == "DEB") return PackageKind::deb;
  if (letters == "RPM") return PackageKind::rpm;
  if (letters == "APP") return PackageKind::appimage;
  if (letters == "MSI") return PackageKind::msi;
  if (letters == "NSS") return PackageKind::nsis;
  return std::nullopt;
}

std::optional<PackageKind> package_kind() {
  return package_kind_from_marker(package_kind_marker());
}

std::string_view package_kind_word(PackageKind kind) {
  switch (kind) {
    case PackageKind::deb:
      return "deb";
    case PackageKind::rpm:
      return "rpm";
    case PackageKind::appimage:
      return "appimage";
    case PackageKind::msi:
      return "msi";
    case PackageKind::nsis:
      return "nsis";
  }
  return "unknown";
}

}  // namespace updater
