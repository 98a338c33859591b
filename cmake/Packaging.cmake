# Packages, made by `cpack` in a build folder: on Linux a .deb of everything
# `cmake --install` puts in place; for Windows a zip holding the two programs,
# the README (with the pictures it shows, in docs/) and the licence at its
# root.
set(CPACK_PACKAGE_NAME quorvel)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Quorvel developers")
set(CPACK_PACKAGE_CONTACT "Quorvel developers <quorvel@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "rewrites the palette of PlayStation TIM images for transparency")
set(CPACK_PACKAGE_DESCRIPTION
    "Quorvel rewrites every palette (CLUT) entry of PlayStation TIM image files:
black becomes the cut-out colour or drawn black, and every other colour gets
its semi-transparency bit set or cleared. Each file is replaced safely, with
an optional backup. The package holds the window (quorvel, Qt 6) and the
command line (quorvel-cli), which can also write PNG previews.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGE_CHECKSUM SHA256)

if(WIN32)
  # Only what the zip is meant to hold, at its root: the components below,
  # never the Linux-style folders of the other install rules.
  install(TARGETS quorvel quorvel-cli RUNTIME DESTINATION . COMPONENT zip)
  install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION . COMPONENT zip)
  file(GLOB readmePictures CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/docs/*.png)
  install(FILES ${readmePictures} DESTINATION docs COMPONENT zip)
  install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION . RENAME LICENSE.txt COMPONENT zip)
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(CPACK_PACKAGE_FILE_NAME quorvel-${PROJECT_VERSION}-win64)
  else()
    set(CPACK_PACKAGE_FILE_NAME quorvel-${PROJECT_VERSION}-win32)
  endif()
  set(CPACK_GENERATOR ZIP)
  set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_ALL zip)
  set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
else()
  # Debian asks for the licence as the package's copyright file.
  install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION share/doc/quorvel RENAME copyright)
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)  # quorvel_VERSION_ARCH.deb
  set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  # dpkg-shlibdeps reads the programs' libraries: the Qt 6 runtime and libc.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # A face with Japanese glyphs, without which the window's captions are empty
  # boxes on a system that has none: IPA P Gothic (3.5 MB), whose proportional
  # widths come closest to the layout's MS P Gothic, or Noto Sans CJK (56 MB);
  # Qt's own words in the user's language in the window's dialogs; and the
  # shell's completion of quorvel-cli.
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-ipafont-gothic | fonts-noto-cjk, qt6-translations-l10n, bash-completion")
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
  set(CPACK_STRIP_FILES ON)
endif()

include(CPack)
