# Debian packages: `varnholt` (the program and the shared libraries) and `varnholt-dev`
# (headers, the static libraries, the CMake package and the pkg-config files). Made with
#   cmake -S . -B build/package -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr
#         -DVARNHOLT_BUILD_TESTS=OFF -DVARNHOLT_BUILD_BENCH=OFF
#   cmake --build build/package -j && (cd build/package && cpack -G DEB)
# The /usr prefix at configure time gives Debian's multiarch library folder. Release, because
# CPack strips the program and the shared libraries but not the static ones: with the default
# build type's debug information the driver's archive alone is 45 MB.
set(CPACK_PACKAGE_NAME varnholt)
set(CPACK_PACKAGE_VENDOR "Varnholt")
set(CPACK_PACKAGE_CONTACT "Varnholt developers <varnholt@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "GenDC camera capture with virtual and GenICam cameras")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_GENERATOR DEB)
# Debug information stays in the build tree.
set(CPACK_STRIP_FILES ON)
set(CPACK_COMPONENTS_ALL runtime dev)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION science)

set(CPACK_COMPONENT_RUNTIME_DESCRIPTION
    "Captures GenICam cameras streaming GenDC containers, prints their structure, shows the first image in a window and prints statistics. Holds the program Varnholt and the shared libraries zqDeviceManager (the camera driver, with virtual cameras built in) and zqDisplay.")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME varnholt)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION science)
# Run-time dependencies come from what the program and the libraries link.
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
# The program needs the package's own libraries, which are not installed when dpkg-shlibdeps runs.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_LIBRARY_OUTPUT_DIRECTORY})

set(CPACK_COMPONENT_DEV_DESCRIPTION
    "Headers, the static object layer zqPALVIX::acquire, the static driver, the CMake package (find_package(Varnholt CONFIG)) and pkg-config files for building programs on Varnholt's libraries.")
set(CPACK_DEBIAN_DEV_PACKAGE_NAME varnholt-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_COMPONENT_DEV_DEPENDS runtime)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
# Users of the static driver link its dependencies too, and pkg-config wants the modules of
# Requires.private present.
list(JOIN VARNHOLT_STATIC_DRIVER_DEB_PACKAGES ", " static_driver_packages)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "pkg-config")
if(static_driver_packages)
  string(APPEND CPACK_DEBIAN_DEV_PACKAGE_DEPENDS ", ${static_driver_packages}")
endif()

include(CPack)
