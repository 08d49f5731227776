# rollmere-server storing a large submission, next to transfer, parse and SQLite floors.
find_package(Threads REQUIRED)
add_executable(server_bench server_bench.cpp server_bench_support.cpp server_bench_support.h)
target_compile_definitions(server_bench PRIVATE SERVER_BENCH_PROGRAM="$<TARGET_FILE:rollmere-server>")
target_link_libraries(server_bench PRIVATE nlohmann_json::nlohmann_json SQLite::SQLite3 PkgConfig::HTTPLIB
  Threads::Threads rollmere_options)
set_target_properties(server_bench PROPERTIES AUTOMOC OFF)
add_dependencies(server_bench rollmere-server)
