# rollmere-server storing a large submission, next to transfer, parse and SQLite floors.
find_package(Threads REQUIRED)
add_executable(server_bench server_bench.cpp server_bench_support.cpp server_bench_support.h argument_reader.h)
target_compile_definitions(server_bench PRIVATE SERVER_BENCH_PROGRAM="$<TARGET_FILE:rollmere-server>")
target_link_libraries(server_bench PRIVATE nlohmann_json::nlohmann_json SQLite::SQLite3 PkgConfig::HTTPLIB
  Threads::Threads rollmere_options)
set_target_properties(server_bench PROPERTIES AUTOMOC OFF)
add_dependencies(server_bench rollmere-server)

# A live punch through the real controller from vantrel-sim to rollmere-server, and a burst of them.
add_executable(live_bench live_bench.cpp live_bench_meter.cpp live_bench_meter.h server_bench_support.cpp server_bench_support.h argument_reader.h)
target_compile_definitions(live_bench PRIVATE
  SERVER_BENCH_PROGRAM="$<TARGET_FILE:rollmere-server>"
  LIVE_BENCH_SIMULATOR="$<TARGET_FILE:vantrel-sim>")
target_include_directories(live_bench PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(live_bench PRIVATE rollmere_controller rollmere_processing rollmere_debug_log
  PkgConfig::HTTPLIB Threads::Threads rollmere_options)
add_dependencies(live_bench rollmere-server vantrel-sim)
