find_package(ZLIB REQUIRED)
rollmere_add_test(server_tests SOURCES server_test.cpp server_hostile_test.cpp server_token_test.cpp
  server_fault_test.cpp server_program.h running_server.h raw_client.h
  LIBS rollmere_server_core rollmere_listen_address PkgConfig::HTTPLIB ZLIB::ZLIB)
set_target_properties(server_tests PROPERTIES AUTOMOC OFF)
if(TARGET rollmere-server)
  add_dependencies(server_tests rollmere-server)
  target_compile_definitions(server_tests PRIVATE ROLLMERE_SERVER_PROGRAM="$<TARGET_FILE:rollmere-server>")
endif()
target_compile_definitions(server_tests PRIVATE
  ROLLMERE_SERVER_SEED_EXAMPLE="${PROJECT_SOURCE_DIR}/server/seed-example.json")
target_link_libraries(server_tests PRIVATE rollmere_version)
