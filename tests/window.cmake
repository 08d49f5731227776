if(TARGET rollmere_window)
  rollmere_add_test(window_tests SOURCES window_test.cpp server_process.cpp server_process.h
    LIBS rollmere_window vantrel_sim Qt6::Test)
  add_dependencies(window_tests rollmere)
  target_compile_definitions(window_tests PRIVATE ROLLMERE_WINDOW="$<TARGET_FILE:rollmere>")

  # The window at each screen size, and the same again at a scale factor of 2.
  rollmere_add_test(window_layout_tests SOURCES window_layout_test.cpp server_process.cpp server_process.h
    LIBS rollmere_window vantrel_sim Qt6::Test)
  gtest_discover_tests(window_layout_tests TEST_SUFFIX ".scale2" DISCOVERY_TIMEOUT 30 DISCOVERY_MODE PRE_TEST
    PROPERTIES TIMEOUT 300 ENVIRONMENT "QT_QPA_PLATFORM=offscreen" ENVIRONMENT_MODIFICATION "QT_SCALE_FACTOR=set:2")

  # The real window under Xvfb, driven with xdotool; x-screen-grab takes its screenshots. Not in the
  # sanitizer build: the X client libraries keep what they allocate for the life of a process, and
  # the window's own code runs under the sanitizers in window_tests.
  if(NOT ROLLMERE_SANITIZE)
    find_package(Qt6 6.4 REQUIRED COMPONENTS Gui)
    add_executable(x-screen-grab x_screen_grab.cpp)
    target_link_libraries(x-screen-grab PRIVATE Qt6::Gui rollmere_options)
    rollmere_add_test(window_xvfb_tests SOURCES window_xvfb_test.cpp server_process.cpp server_process.h
      LIBS rollmere_window Qt6::Test)
    add_dependencies(window_xvfb_tests rollmere x-screen-grab)
    target_compile_definitions(window_xvfb_tests PRIVATE ROLLMERE_WINDOW="$<TARGET_FILE:rollmere>"
      X_SCREEN_GRAB="$<TARGET_FILE:x-screen-grab>")
  endif()
endif()
if(TARGET rollmere-sync)
  rollmere_add_test(sync_tests SOURCES sync_test.cpp server_process.cpp server_process.h
    fault_http_server.cpp fault_http_server.h
    LIBS vantrel_sim Qt6::Network Qt6::Test QCoro6::Core nlohmann_json::nlohmann_json)
  add_dependencies(sync_tests rollmere-sync)
  target_compile_definitions(sync_tests PRIVATE ROLLMERE_SYNC="$<TARGET_FILE:rollmere-sync>")
endif()

# The program itself on a host without a display: its options, its pictures and its log lines.
if(TARGET rollmere)
  find_package(Qt6 6.4 REQUIRED COMPONENTS Gui)
  rollmere_add_test(window_program_tests SOURCES window_program_test.cpp LIBS Qt6::Gui)
  add_dependencies(window_program_tests rollmere)
  target_compile_definitions(window_program_tests PRIVATE ROLLMERE_WINDOW="$<TARGET_FILE:rollmere>")
  target_link_libraries(window_program_tests PRIVATE rollmere_version)
endif()
