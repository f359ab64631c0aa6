# Packages: the installed tree (program, desktop entry, icons, AppStream metainfo, documents),
# the Debian and RPM packages through CPack, and the AppImage with our own runtime. Included from
# the top CMakeLists.txt before the program's directories, so that the release hardening reaches
# every unit compiled after it.

set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/config/app.json")

# ---- how the program is linked ----------------------------------------------------------------
# libsodium's soname differs between distributions: every package carries its own copy.
find_library(VELTO_SODIUM_STATIC NAMES libsodium.a HINTS ${SODIUM_LIBRARY_DIRS} REQUIRED)
set_property(TARGET PkgConfig::SODIUM PROPERTY INTERFACE_LINK_LIBRARIES "${VELTO_SODIUM_STATIC}")

if(VELTO_PROFILE STREQUAL "release")
  set(CMAKE_POSITION_INDEPENDENT_CODE ON)
  add_compile_options(-U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=2 -fstack-protector-strong)
  add_link_options(-pie -Wl,-z,relro,-z,now)
endif()

# ---- desktop integration ----------------------------------------------------------------------
set(VELTO_PACKAGING_DIR "${CMAKE_SOURCE_DIR}/packaging")
set(VELTO_STAGE_DIR "${CMAKE_BINARY_DIR}/packaging")
set(VELTO_ICON_SVG "${CMAKE_SOURCE_DIR}/config/icon.svg")
set(VELTO_ICON_SIZES 16 32 48 64 128 256 512)
# The release date in the metainfo: the build's SOURCE_DATE_EPOCH when set, today otherwise.
string(TIMESTAMP VELTO_RELEASE_DATE "%Y-%m-%d" UTC)
string(TIMESTAMP VELTO_CHANGELOG_DATE "%a, %d %b %Y 00:00:00 +0000" UTC)

configure_file("${VELTO_PACKAGING_DIR}/linux/app.desktop.in"
               "${VELTO_STAGE_DIR}/${APP_IDENTIFIER}.desktop" @ONLY)
configure_file("${VELTO_PACKAGING_DIR}/linux/app.metainfo.xml.in"
               "${VELTO_STAGE_DIR}/${APP_IDENTIFIER}.metainfo.xml" @ONLY)
configure_file("${VELTO_PACKAGING_DIR}/linux/changelog.in" "${VELTO_STAGE_DIR}/changelog" @ONLY)

find_program(RSVG_CONVERT rsvg-convert REQUIRED)
find_program(GZIP gzip REQUIRED)
set(_velto_icon_files "")
foreach(size IN LISTS VELTO_ICON_SIZES)
  set(_png "${VELTO_STAGE_DIR}/icons/hicolor/${size}x${size}/apps/${APP_IDENTIFIER}.png")
  add_custom_command(
    OUTPUT "${_png}"
    COMMAND "${CMAKE_COMMAND}" -E make_directory "${VELTO_STAGE_DIR}/icons/hicolor/${size}x${size}/apps"
    COMMAND "${RSVG_CONVERT}" -w ${size} -h ${size} -o "${_png}" "${VELTO_ICON_SVG}"
    DEPENDS "${VELTO_ICON_SVG}"
    COMMENT "Rendering the ${size} px icon"
    VERBATIM)
  list(APPEND _velto_icon_files "${_png}")
endforeach()
add_custom_command(
  OUTPUT "${VELTO_STAGE_DIR}/changelog.gz"
  COMMAND "${GZIP}" -9nc "${VELTO_STAGE_DIR}/changelog" > "${VELTO_STAGE_DIR}/changelog.gz"
  DEPENDS "${VELTO_STAGE_DIR}/changelog"
  VERBATIM)
add_custom_command(
  OUTPUT "${VELTO_STAGE_DIR}/velto-desktop.1.gz"
  COMMAND "${GZIP}" -9nc "${VELTO_PACKAGING_DIR}/linux/velto-desktop.1" > "${VELTO_STAGE_DIR}/velto-desktop.1.gz"
  DEPENDS "${VELTO_PACKAGING_DIR}/linux/velto-desktop.1"
  VERBATIM)
add_custom_target(velto_desktop_files ALL DEPENDS ${_velto_icon_files} "${VELTO_STAGE_DIR}/changelog.gz"
                                                  "${VELTO_STAGE_DIR}/velto-desktop.1.gz")

# ---- the installed tree -----------------------------------------------------------------------
include(GNUInstallDirs)
# The program target is made later in src/: its install rule runs at the end of this directory.
cmake_language(DEFER CALL install TARGETS velto-desktop RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
install(FILES "${VELTO_STAGE_DIR}/${APP_IDENTIFIER}.desktop"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/applications")
install(FILES "${VELTO_STAGE_DIR}/${APP_IDENTIFIER}.metainfo.xml"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/metainfo")
install(DIRECTORY "${VELTO_STAGE_DIR}/icons/" DESTINATION "${CMAKE_INSTALL_DATADIR}/icons")
install(FILES "${VELTO_ICON_SVG}" DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps"
        RENAME "${APP_IDENTIFIER}.svg")
install(FILES "${VELTO_STAGE_DIR}/velto-desktop.1.gz" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")
install(FILES "${VELTO_PACKAGING_DIR}/linux/copyright" "${VELTO_STAGE_DIR}/changelog.gz"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/doc/velto-desktop")

# ---- Debian and RPM packages (cpack in the build folder) --------------------------------------
set(CPACK_GENERATOR "DEB;RPM")
set(CPACK_PACKAGE_NAME "velto-desktop")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR "Velto")
set(CPACK_PACKAGE_CONTACT "Velto <desktop@velto.gg>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Game server dashboard for Velto")
set(CPACK_PACKAGE_DESCRIPTION "Velto — tes serveurs de jeu sur ton PC.
Shows the game servers rented from Velto with their state and connection
addresses, the hosting plans for each game and the account with its billing
history. F3 shows or hides the window on X11 desktops, and the program keeps
itself up to date from signed releases.")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_STRIP_FILES ON)
set(CPACK_PRE_BUILD_SCRIPTS "${CMAKE_SOURCE_DIR}/packaging/mark-package-kind.cmake")
set(CPACK_VELTO_PACKAGE_KIND_TOOL "${CMAKE_SOURCE_DIR}/packaging/set-package-kind.py")

set(CPACK_DEBIAN_FILE_NAME "DEB-DEFAULT")
set(CPACK_DEBIAN_PACKAGE_SECTION "net")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://velto.gg")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# https needs a trust store, which a minimal install lacks.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "ca-certificates")
# The updater asks for rights through pkexec when it installs a new package (zenity or kdialog
# with sudo only where pkexec is absent); the session token lives in a Secret Service keyring;
# the status icon library is opened at run time, so that an update by dpkg -i, which adds no
# package, never needs one the installed release did not.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS
    "pkexec | policykit-1, gnome-keyring | keepassxc | kwalletmanager, libayatana-appindicator3-1")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "zenity | kdialog, sudo")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_RPM_FILE_NAME "RPM-DEFAULT")
set(CPACK_RPM_PACKAGE_RELEASE "1")
set(CPACK_RPM_PACKAGE_LICENSE "LicenseRef-proprietary")
set(CPACK_RPM_PACKAGE_GROUP "Amusements/Games")
set(CPACK_RPM_PACKAGE_URL "https://velto.gg")
set(CPACK_RPM_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_RPM_PACKAGE_AUTOREQ ON)
# Requirements stay the sonames and versions rpm finds itself, which every RPM distribution
# provides under its own package names. The rest is recommended with rich dependencies.
# CPack 3.25 writes no Recommends or Suggests tag with Debian's rpmbuild: the lines go into the
# RPM preamble with the other definitions below.
set(_velto_rpm_weak_dependencies
    "Recommends: ca-certificates
Recommends: (pkexec or polkit)
Recommends: (gnome-keyring or keepassxc or kwalletmanager)
Recommends: libayatana-appindicator3.so.1()(64bit)
Suggests: (zenity or kdialog)")
set(CPACK_RPM_PACKAGE_AUTOPROV OFF)
set(CPACK_RPM_PACKAGE_VENDOR "Velto")
# Installed in /usr only: the program, its desktop entry and its icons are found there.
set(CPACK_PACKAGE_RELOCATABLE OFF)
set(CPACK_RPM_PACKAGE_RELOCATABLE OFF)
set(CPACK_RPM_SPEC_MORE_DEFINE "%define _build_id_links none\n%define debug_package %{nil}\n%define packager ${CPACK_PACKAGE_CONTACT}\n${_velto_rpm_weak_dependencies}")
set(CPACK_RPM_EXCLUDE_FROM_AUTO_FILELIST_ADDITION
    /usr/share/applications /usr/share/metainfo /usr/share/icons /usr/share/icons/hicolor
    /usr/share/doc /usr/share/man /usr/share/man/man1)
foreach(size IN LISTS VELTO_ICON_SIZES ITEMS scalable)
  if(size STREQUAL "scalable")
    set(_dir "/usr/share/icons/hicolor/scalable")
  else()
    set(_dir "/usr/share/icons/hicolor/${size}x${size}")
  endif()
  list(APPEND CPACK_RPM_EXCLUDE_FROM_AUTO_FILELIST_ADDITION "${_dir}" "${_dir}/apps")
endforeach()
set(CPACK_RPM_USER_FILELIST "%doc /usr/share/doc/velto-desktop/copyright")
include(CPack)

# ---- AppImage runtime (packaging/build-packages.sh puts the AppImage together) ---------------
add_subdirectory("${CMAKE_SOURCE_DIR}/packaging/appimage" "${CMAKE_BINARY_DIR}/appimage-runtime")
