# The reference attendance server: storage, validation and routes in a library, the program apart.
find_package(Threads REQUIRED)

add_library(rollmere_server_core STATIC
  ${CMAKE_CURRENT_LIST_DIR}/attendance_page.cpp
  ${CMAKE_CURRENT_LIST_DIR}/attendance_server.cpp
  ${CMAKE_CURRENT_LIST_DIR}/attendance_store.cpp
  ${CMAKE_CURRENT_LIST_DIR}/bearer_token.cpp
  ${CMAKE_CURRENT_LIST_DIR}/demo_seed.cpp
  ${CMAKE_CURRENT_LIST_DIR}/guarded_http_server.cpp
  ${CMAKE_CURRENT_LIST_DIR}/row_digests.cpp
  ${CMAKE_CURRENT_LIST_DIR}/seed_data.cpp
  ${CMAKE_CURRENT_LIST_DIR}/server_fault.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sqlite_database.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sqlite_error.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sqlite_statement.cpp
  ${CMAKE_CURRENT_LIST_DIR}/submission_parser.cpp
  ${CMAKE_CURRENT_LIST_DIR}/time_text.cpp
  ${CMAKE_CURRENT_LIST_DIR}/token_file.cpp
)
target_include_directories(rollmere_server_core PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(rollmere_server_core
  PUBLIC rollmere_models nlohmann_json::nlohmann_json
  PRIVATE rollmere_debug_log rollmere_listen_address rollmere_regular_file SQLite::SQLite3 PkgConfig::HTTPLIB Threads::Threads rollmere_options)
set_target_properties(rollmere_server_core PROPERTIES AUTOMOC OFF)

# The program reads its options with Qt like the other programs; the core stays free of Qt.
add_executable(rollmere-server ${CMAKE_CURRENT_LIST_DIR}/main.cpp)
target_link_libraries(rollmere-server PRIVATE rollmere_server_core rollmere_listen_address rollmere_debug_log SQLite::SQLite3 Threads::Threads
  Qt6::Core rollmere_version rollmere_options)
set_target_properties(rollmere-server PROPERTIES AUTOMOC OFF)
