if(TARGET rollmere_window)
  rollmere_add_test(window_tests SOURCES window_test.cpp server_process.cpp server_process.h
    LIBS rollmere_window vantrel_sim Qt6::Test)
  add_dependencies(window_tests rollmere)
  target_compile_definitions(window_tests PRIVATE ROLLMERE_WINDOW="$<TARGET_FILE:rollmere>")
endif()
if(TARGET rollmere-sync)
  rollmere_add_test(sync_tests SOURCES sync_test.cpp server_process.cpp server_process.h
    fault_http_server.cpp fault_http_server.h
    LIBS vantrel_sim Qt6::Network Qt6::Test QCoro6::Core nlohmann_json::nlohmann_json)
  add_dependencies(sync_tests rollmere-sync)
  target_compile_definitions(sync_tests PRIVATE ROLLMERE_SYNC="$<TARGET_FILE:rollmere-sync>")
endif()
