# Debian's hardening flags (dpkg-buildflags with hardening=+all: fortify, stack protector, relro,
# bindnow; PIE is the compiler's default) for every target that links rollmere_options. The normal
# build is compiled with them, so the packages are made from the very build the tests ran, with no
# second build.
#
# The optimisation and debug flags stay the build type's, and the path-mapping flags are left out:
# they would put each checkout's own folder into every compile command and so keep checkouts from
# sharing compiled objects, and the packaged programs are stripped of what they would map.
# Sanitizer and fuzz builds keep their own flags: nobody installs their programs.
option(ROLLMERE_DEBIAN_FLAGS "Compile and link with Debian's hardening flags (dpkg-buildflags)" ON)

function(rollmere_debian_flags target)
  if(NOT ROLLMERE_DEBIAN_FLAGS OR ROLLMERE_SANITIZE OR ROLLMERE_FUZZ)
    return()
  endif()
  find_program(DPKG_BUILDFLAGS dpkg-buildflags)
  if(NOT DPKG_BUILDFLAGS)
    message(FATAL_ERROR "dpkg-buildflags (package dpkg-dev) is missing; configure with "
      "-DROLLMERE_DEBIAN_FLAGS=OFF to build without Debian's hardening flags")
  endif()
  set(flags)
  foreach(kind CPPFLAGS CXXFLAGS LDFLAGS)
    execute_process(
      COMMAND ${CMAKE_COMMAND} -E env
        "DEB_BUILD_MAINT_OPTIONS=hardening=+all reproducible=-fixfilepath,-fixdebugpath"
        ${DPKG_BUILDFLAGS} --get ${kind}
      OUTPUT_VARIABLE value OUTPUT_STRIP_TRAILING_WHITESPACE
      RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "dpkg-buildflags --get ${kind} failed: ${status}")
    endif()
    separate_arguments(value UNIX_COMMAND "${value}")
    list(FILTER value EXCLUDE REGEX "^-(g|O[0-9sgz]?)$")
    set(${kind} ${value})
  endforeach()
  # Fortify needs the optimiser: a Debug build would only warn about it in every file.
  target_compile_options(${target} INTERFACE
    "$<$<NOT:$<CONFIG:Debug>>:${CPPFLAGS}>" ${CXXFLAGS})
  target_link_options(${target} INTERFACE ${LDFLAGS})
endfunction()
