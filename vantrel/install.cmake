# `cmake --install` of the library (component libvantrel-dev): the public headers, the static
# libraries, a CMake package (find_package(vantrel) gives vantrel::vantrel and one target per layer)
# and vantrel.pc for pkg-config.
include(CMakePackageConfigHelpers)
# Static libraries differ by architecture: Debian keeps them, and their pkg-config file, in the
# multiarch folder (lib/x86_64-linux-gnu), whatever prefix this build folder was configured with.
set(vantrel_libdir ${CMAKE_INSTALL_LIBDIR})
if(CMAKE_LIBRARY_ARCHITECTURE AND vantrel_libdir STREQUAL "lib")
  set(vantrel_libdir lib/${CMAKE_LIBRARY_ARCHITECTURE})
endif()
set(vantrel_cmake_dir ${vantrel_libdir}/cmake/vantrel)

install(DIRECTORY include/vantrel DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT libvantrel-dev)
# The debug log is the library's own console too; its header stays Rollmere's.
install(TARGETS vantrel_codec vantrel_session vantrel_operations vantrel rollmere_debug_log
  EXPORT vantrelTargets
  ARCHIVE DESTINATION ${vantrel_libdir} COMPONENT libvantrel-dev)
install(EXPORT vantrelTargets NAMESPACE vantrel:: DESTINATION ${vantrel_cmake_dir}
  COMPONENT libvantrel-dev)

configure_package_config_file(cmake/vantrelConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/vantrelConfig.cmake INSTALL_DESTINATION ${vantrel_cmake_dir})
# Before 1.0 a minor version may change the API.
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/vantrelConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMinorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/vantrelConfig.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/vantrelConfigVersion.cmake
  DESTINATION ${vantrel_cmake_dir} COMPONENT libvantrel-dev)

# pkg-config finds the prefix from the file's own place, so the file is right under any
# `cmake --install --prefix`. QCoro ships no pkg-config file: its folders and libraries are named here.
get_target_property(vantrel_qcoro_includes QCoro6::Core INTERFACE_INCLUDE_DIRECTORIES)
list(TRANSFORM vantrel_qcoro_includes PREPEND -I)
list(JOIN vantrel_qcoro_includes " " vantrel_qcoro_cflags)
file(RELATIVE_PATH vantrel_pc_prefix /root/${vantrel_libdir}/pkgconfig /root)
string(REGEX REPLACE "/$" "" vantrel_pc_prefix "${vantrel_pc_prefix}")
file(GENERATE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/vantrel.pc CONTENT "prefix=\${pcfiledir}/${vantrel_pc_prefix}
includedir=\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}
libdir=\${prefix}/${vantrel_libdir}

Name: vantrel
Description: Client library of time-attendance terminals: codec, session and operations (C++20)
Version: ${PROJECT_VERSION}
Requires: Qt6Core Qt6Network nlohmann_json
Cflags: -I\${includedir} ${vantrel_qcoro_cflags}
Libs: -L\${libdir} -lvantrel_operations -lvantrel_session -lvantrel_codec -lrollmere_debug_log -L$<TARGET_LINKER_FILE_DIR:QCoro6::Core> -lQCoro6Network -lQCoro6Core
")
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/vantrel.pc DESTINATION ${vantrel_libdir}/pkgconfig
  COMPONENT libvantrel-dev)
