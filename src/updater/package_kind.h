// The package format this program file was shipped in. The packaging step overwrites the last
// three letters of a 27-byte marker in the file: "DEB", "RPM", "APP" (AppImage), "MSI", "NSS".
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace updater {

enum class PackageKind { deb, rpm, appimage, msi, nsis };

// The marker as the packaging step finds it in the file.
std::string_view package_kind_marker();

// The kind a marker names, if any ("PAC" and anything else name none).
std::optional<PackageKind> package_kind_from_marker(std::string_view marker);
// The kind of this program file.
std::optional<PackageKind> package_kind();

// "deb", "rpm", "appimage", "msi", "nsis".
std::string_view package_kind_word(PackageKind kind);

}  // namespace updater
