# rollmere-sync's status endpoint under a flood of connections.
add_executable(status_flood_bench status_flood_bench.cpp ${PROJECT_SOURCE_DIR}/tests/connection_flood.h)
target_link_libraries(status_flood_bench PRIVATE app_bench_support rollmere_options)
app_bench_programs(status_flood_bench)
