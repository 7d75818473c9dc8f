# What `cmake --install` puts where, the CMake package and pkg-config files that find it, and
# the Debian packages CPack makes of it. Included at the end of the top-level CMakeLists.txt,
# once every target exists.
#
# Layout under the prefix:
#   bin/Varnholt
#   include/Varnholt/{zqDeviceManager.h, zqDisplay.h, acquire/..., acquire/helper/...}
#   <libdir>/libzqDeviceManager.so.<version> (+ SONAME link), libzqDisplay.so.<version>,
#            libzqDeviceManager.a, libvarnholt_acquire.a
#   <libdir>/cmake/Varnholt/, <libdir>/pkgconfig/
# Users put include/Varnholt on their include path, so the headers include each other as they
# do in this tree ("acquire/Device.h", <zqDeviceManager.h>).
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(VARNHOLT_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/Varnholt)
set(VARNHOLT_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/Varnholt)
set(VARNHOLT_INSTALL_PKGCONFIGDIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# The targets are defined elsewhere with source-tree include folders; those hold only in the
# build tree, and the installed targets use the installed header folder instead.
function(varnholt_installed_includes target)
  get_target_property(folders ${target} INTERFACE_INCLUDE_DIRECTORIES)
  set(wrapped "")
  foreach(folder IN LISTS folders)
    if(folder MATCHES "^\\$<")
      list(APPEND wrapped "${folder}")
    else()
      list(APPEND wrapped "$<BUILD_INTERFACE:${folder}>")
    endif()
  endforeach()
  list(APPEND wrapped "$<INSTALL_INTERFACE:${VARNHOLT_INSTALL_INCLUDEDIR}>")
  set_target_properties(${target} PROPERTIES INTERFACE_INCLUDE_DIRECTORIES "${wrapped}")
endfunction()

# The driver's C interface is the one binary promise: its SONAME follows the major version.
# zqDisplay is versioned alike.
set(VARNHOLT_SHARED_LIBRARIES zqDeviceManager)
if(TARGET zqDisplay)
  list(APPEND VARNHOLT_SHARED_LIBRARIES zqDisplay)
endif()
foreach(library IN LISTS VARNHOLT_SHARED_LIBRARIES)
  set_target_properties(${library} PROPERTIES VERSION ${PROJECT_VERSION}
                                              SOVERSION ${PROJECT_VERSION_MAJOR})
endforeach()

# The static driver is for C programs that want one self-contained binary; it is the release
# objects only (test control belongs to a test build that is never installed) and, installed
# beside the shared library under the same name, is what `-static` or `pkg-config --static`
# picks. It must not share a process with the shared driver: the object layer links the shared
# one.
set(VARNHOLT_INSTALLED_LIBRARIES ${VARNHOLT_SHARED_LIBRARIES} varnholt_acquire)
if(TARGET zqDeviceManagerStatic)
  # Built from object files alone, it would not tell its users that it needs the C++ linker.
  set_target_properties(zqDeviceManagerStatic PROPERTIES OUTPUT_NAME zqDeviceManager
                                                         LINKER_LANGUAGE CXX)
  list(APPEND VARNHOLT_INSTALLED_LIBRARIES zqDeviceManagerStatic)
endif()
foreach(library IN LISTS VARNHOLT_INSTALLED_LIBRARIES)
  varnholt_installed_includes(${library})
endforeach()

# What a static driver user has to link besides the archive: every PkgConfig:: target it links
# publicly, as pkg-config modules for Requires.private and as lookups for the config file.
set(VARNHOLT_STATIC_DRIVER_MODULES "")
set(VARNHOLT_CONFIG_STATIC_LOOKUPS "")
set(VARNHOLT_STATIC_DRIVER_DEB_PACKAGES "")
if(TARGET zqDeviceManagerStatic)
  # Per lookup prefix: the pkg-config module and the Debian packages it needs. Debian's
  # libaravis-dev lacks libusb-1.0-0-dev, which aravis-0.8.pc requires.
  set(static_dependency_ARAVIS aravis-0.8 "libaravis-dev, libusb-1.0-0-dev")
  set(static_dependency_GLIB glib-2.0 libglib2.0-dev)
  get_target_property(static_links zqDeviceManagerStatic INTERFACE_LINK_LIBRARIES)
  foreach(link IN LISTS static_links)
    if(NOT link MATCHES "^PkgConfig::(.+)$")
      continue()
    endif()
    set(lookup_prefix ${CMAKE_MATCH_1})
    if(NOT DEFINED static_dependency_${lookup_prefix})
      message(FATAL_ERROR "The static driver links ${link}: add static_dependency_${lookup_prefix} "
                          "to ${CMAKE_CURRENT_LIST_FILE}")
    endif()
    list(GET static_dependency_${lookup_prefix} 0 module)
    list(GET static_dependency_${lookup_prefix} 1 packages)
    list(APPEND VARNHOLT_STATIC_DRIVER_MODULES ${module})
    list(APPEND VARNHOLT_STATIC_DRIVER_DEB_PACKAGES "${packages}")
    string(APPEND VARNHOLT_CONFIG_STATIC_LOOKUPS "varnholt_static_dependency(${lookup_prefix} ${module})\n")
  endforeach()
endif()
list(JOIN VARNHOLT_STATIC_DRIVER_MODULES " " VARNHOLT_PC_STATIC_REQUIRES)

# The program is built as Varnholt (app/CMakeLists.txt); the build tree's lib folder becomes the
# installed one.
set_target_properties(varnholt PROPERTIES INSTALL_RPATH "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")
install(TARGETS varnholt RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
install(TARGETS ${VARNHOLT_INSTALLED_LIBRARIES}
        EXPORT VarnholtTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT dev
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev)

# Public headers. The test-control header and the object layer's internal ones stay out; an
# installed header that includes one of those fails scripts/check-install.sh.
set(VARNHOLT_C_HEADERS ${PROJECT_SOURCE_DIR}/driver/zqDeviceManager.h)
if(TARGET zqDisplay)
  list(APPEND VARNHOLT_C_HEADERS ${PROJECT_SOURCE_DIR}/driver/zqDisplay.h)
endif()
install(FILES ${VARNHOLT_C_HEADERS}
        DESTINATION ${VARNHOLT_INSTALL_INCLUDEDIR} COMPONENT dev)
set(VARNHOLT_ACQUIRE_INTERNAL_HEADERS MemberBinding.h)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/acquire
        DESTINATION ${VARNHOLT_INSTALL_INCLUDEDIR} COMPONENT dev
        FILES_MATCHING PATTERN "*.h"
        PATTERN "${VARNHOLT_ACQUIRE_INTERNAL_HEADERS}" EXCLUDE)

# CMake package: find_package(Varnholt CONFIG) gives Varnholt::zqDeviceManager, Varnholt::acquire,
# Varnholt::zqDisplay and Varnholt::zqDeviceManagerStatic.
install(EXPORT VarnholtTargets NAMESPACE Varnholt:: DESTINATION ${VARNHOLT_INSTALL_CMAKEDIR}
        COMPONENT dev)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/VarnholtConfig.cmake.in
                              ${CMAKE_CURRENT_BINARY_DIR}/VarnholtConfig.cmake
                              INSTALL_DESTINATION ${VARNHOLT_INSTALL_CMAKEDIR})
# Until 2.0 the C interface only grows.
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/VarnholtConfigVersion.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/VarnholtConfig.cmake
              ${CMAKE_CURRENT_BINARY_DIR}/VarnholtConfigVersion.cmake
        DESTINATION ${VARNHOLT_INSTALL_CMAKEDIR} COMPONENT dev)

# pkg-config files. The prefix is the one given to `cmake --install` (or CPack's /usr), so it is
# written in when installing, in a second pass over the configured file.
set(VARNHOLT_PC_PREFIX "@prefix@")
set(VARNHOLT_PC_FILES zqDeviceManager varnholt-acquire)
if(TARGET zqDisplay)
  list(APPEND VARNHOLT_PC_FILES zqDisplay)
endif()
foreach(pc IN LISTS VARNHOLT_PC_FILES)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/pkgconfig/${pc}.pc.in
                 ${CMAKE_CURRENT_BINARY_DIR}/pkgconfig/${pc}.pc.in @ONLY)
  install(CODE "
    set(prefix \"\${CMAKE_INSTALL_PREFIX}\")
    configure_file(\"${CMAKE_CURRENT_BINARY_DIR}/pkgconfig/${pc}.pc.in\"
                   \"${CMAKE_CURRENT_BINARY_DIR}/pkgconfig/${pc}.pc\" @ONLY)
    file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${VARNHOLT_INSTALL_PKGCONFIGDIR}\"
         TYPE FILE FILES \"${CMAKE_CURRENT_BINARY_DIR}/pkgconfig/${pc}.pc\")"
          COMPONENT dev)
endforeach()

# The installed tree works: headers stand alone, the example builds with find_package and with
# pkg-config and captures from a virtual camera. Plain builds only: a sanitizer build's archives
# would need its runtime in the example too.
if(VARNHOLT_BUILD_TESTS AND VARNHOLT_SANITIZE STREQUAL "")
  add_test(NAME InstalledTree.ExampleBuildsAndCaptures
           COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/check-install.sh ${CMAKE_BINARY_DIR})
  set_tests_properties(InstalledTree.ExampleBuildsAndCaptures PROPERTIES TIMEOUT 600)
endif()

include(${CMAKE_CURRENT_LIST_DIR}/VarnholtPackage.cmake)
