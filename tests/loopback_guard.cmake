# The guard that keeps every test on this machine: scripts/test preloads it into every program the
# run starts. Not in the sanitizer build, whose runtime must be the first library loaded.
if(NOT ROLLMERE_SANITIZE)
  add_library(loopback_guard SHARED
    loopback_guard/loopback_guard.cpp
    loopback_guard/loopback_guard.h
    loopback_guard/interpose.cpp)
  target_link_libraries(loopback_guard PRIVATE ${CMAKE_DL_LIBS} rollmere_options)
  # Linked, not preloaded, so that its calls are checked in every run of this test.
  rollmere_add_test(loopback_guard_tests
    SOURCES loopback_guard_test.cpp
    LIBS loopback_guard Qt6::Core)
  target_compile_definitions(loopback_guard_tests PRIVATE
    LOOPBACK_GUARD_LIBRARY="$<TARGET_FILE:loopback_guard>")
endif()
