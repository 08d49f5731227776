# One version for the programs' --version and the Debian packages: packaging/version of the commit
# checked out (from git describe), or the project's own version outside a git checkout. A new
# commit, branch or tag configures the build again, so a build never reports an older commit.
# ROLLMERE_PACKAGE_VERSION, when given, is taken as it is (a source package's own version).
#
# rollmere_version: the target whose header "rollmere_version.h" defines ROLLMERE_VERSION. Only
# the files that include it are compiled again when the version changes.
set(ROLLMERE_PACKAGE_VERSION "" CACHE STRING "Version of the programs and packages (default: packaging/version)")

if(ROLLMERE_PACKAGE_VERSION)
  set(ROLLMERE_VERSION "${ROLLMERE_PACKAGE_VERSION}")
else()
  execute_process(
    COMMAND sh "${PROJECT_SOURCE_DIR}/packaging/version" "${PROJECT_VERSION}" "${PROJECT_SOURCE_DIR}"
    OUTPUT_VARIABLE ROLLMERE_VERSION OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE described ERROR_QUIET)
  if(NOT described EQUAL 0 OR ROLLMERE_VERSION STREQUAL "")
    set(ROLLMERE_VERSION "${PROJECT_VERSION}")
  else()
    # What git describe reads: the commit checked out, the branch it is on, the tags.
    foreach(what HEAD packed-refs refs/tags)
      execute_process(COMMAND git -C "${PROJECT_SOURCE_DIR}" rev-parse --git-path ${what}
        OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
      list(APPEND watched "${path}")
    endforeach()
    execute_process(COMMAND git -C "${PROJECT_SOURCE_DIR}" symbolic-ref -q HEAD
      OUTPUT_VARIABLE branch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(branch)
      execute_process(COMMAND git -C "${PROJECT_SOURCE_DIR}" rev-parse --git-path "${branch}"
        OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
      list(APPEND watched "${path}")
    endif()
    foreach(path IN LISTS watched)
      if(NOT IS_ABSOLUTE "${path}")
        set(path "${PROJECT_SOURCE_DIR}/${path}")
      endif()
      if(EXISTS "${path}")
        set_property(DIRECTORY "${PROJECT_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${path}")
      endif()
    endforeach()
  endif()
endif()
message(STATUS "Rollmere version ${ROLLMERE_VERSION}")

file(CONFIGURE OUTPUT "${PROJECT_BINARY_DIR}/generated/rollmere_version.h"
  CONTENT "#pragma once\n\n// The version of this build (cmake/ProjectVersion.cmake).\n#define ROLLMERE_VERSION \"@ROLLMERE_VERSION@\"\n"
  @ONLY)
add_library(rollmere_version INTERFACE)
target_include_directories(rollmere_version INTERFACE "${PROJECT_BINARY_DIR}/generated")
