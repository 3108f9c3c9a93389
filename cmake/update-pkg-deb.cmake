# CPack's Debian package of the host component (update-pkg, its manual page, its bash completion), built by
# "cmake --build TREE --target package" in a tree configured with -DUPDATE_HOST_TOOL_ONLY=ON
# (scripts/update-pkg-deb does both). Its version is the project's, the one "update-pkg --version" prints.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME update-pkg)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "build, check, sign and unpack firmware packages of the updater")
set(CPACK_PACKAGE_DESCRIPTION "update-pkg makes the firmware packages (Program.bin) that the network \
video recorder's updater installs, checks them the way the device meets them, signs them and takes \
their images back out. It runs on the build host and never touches a device.")
set(CPACK_PACKAGE_CONTACT "update maintainers <update-maintainers@localhost>")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)  # update-pkg_VERSION_ARCH.deb
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)   # Depends from the libraries the program links (dpkg-shlibdeps)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
# The host component alone: never the updater.
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};${PROJECT_NAME};host;/")
include(CPack)
