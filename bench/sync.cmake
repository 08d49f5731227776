# A whole sync of a large terminal, TCP and UDP, next to the plain download of its log.
add_executable(sync_bench sync_bench.cpp)
target_link_libraries(sync_bench PRIVATE app_bench_support rollmere_options)
app_bench_programs(sync_bench)
