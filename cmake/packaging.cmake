# The Debian package: what `cmake --install` puts under /usr, with the
# packages the program needs at run time. dpkg-shlibdeps finds the libraries
# (Qt 6 Widgets, the C++ runtime); the Japanese font is named here.
# tests/package_test.sh holds it to Debian's rules (lintian).

# The licence in Debian's machine-readable form and the changelog, compressed
# as Debian wants it (-n: the same bytes from the same text), in the doc
# directory that every Debian package has.
include(GNUInstallDirs)
set(debian_changelog ${CMAKE_BINARY_DIR}/changelog.gz)
add_custom_command(OUTPUT ${debian_changelog}
  COMMAND gzip -9n < ${CMAKE_SOURCE_DIR}/cmake/debian/changelog > ${debian_changelog}
  DEPENDS ${CMAKE_SOURCE_DIR}/cmake/debian/changelog VERBATIM)
add_custom_target(zorvaku_changelog ALL DEPENDS ${debian_changelog})
install(FILES ${CMAKE_SOURCE_DIR}/cmake/debian/copyright ${debian_changelog} DESTINATION ${CMAKE_INSTALL_DOCDIR})
# The notes on what Zorvaku promises and how it keeps it, which the manual
# page points to.
install(FILES ${CMAKE_SOURCE_DIR}/docs/guarantees.md ${CMAKE_SOURCE_DIR}/docs/architecture.md
  ${CMAKE_SOURCE_DIR}/docs/recovery.md ${CMAKE_SOURCE_DIR}/docs/benchmarks.md DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zorvaku)
set(CPACK_PACKAGE_VENDOR "Zorvaku")
set(CPACK_PACKAGE_CONTACT "Zorvaku maintainers <maintainers@users.noreply.c-seed-423a83a7.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "join files end to end and split a file into pieces of 1,000,000 bytes")
set(CPACK_PACKAGE_DESCRIPTION "Zorvaku is a small desktop program with one window (Japanese or English) that
appends files, in the order picked, to the end of one output file, or cuts
one file into pieces of 1,000,000 bytes that join back into it.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-ipafont-gothic")
# The window runs natively in a Wayland session without XWayland with Qt's
# Wayland plugin.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-wayland")
# GNOME Files shows the context menu's item through nautilus-python.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "python3-nautilus")
include(CPack)
