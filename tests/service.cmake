# rollmere-sync as a service: its config file, secrets, status endpoint and systemd notices.
if(TARGET rollmere-sync)
  rollmere_add_test(sync_config_tests SOURCES sync_config_test.cpp sync_options_test.cpp sync_status_test.cpp connection_flood.h
    LIBS rollmere_sync_agent Qt6::Network Qt6::Test nlohmann_json::nlohmann_json)
  target_compile_definitions(sync_config_tests PRIVATE
    ROLLMERE_SYNC_EXAMPLE_CONFIG="${PROJECT_SOURCE_DIR}/packaging/sync.toml.example")

  rollmere_add_test(sync_service_tests SOURCES sync_service_test.cpp sync_process.h
    server_process.cpp server_process.h fault_http_server.cpp fault_http_server.h
    tls_test_server.cpp tls_test_server.h
    LIBS vantrel_sim Qt6::Network Qt6::Test QCoro6::Core nlohmann_json::nlohmann_json)
  add_dependencies(sync_service_tests rollmere-sync)
  target_compile_definitions(sync_service_tests PRIVATE ROLLMERE_SYNC="$<TARGET_FILE:rollmere-sync>")
  target_link_libraries(sync_service_tests PRIVATE rollmere_version)
endif()
