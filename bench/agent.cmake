# One rollmere-sync with many terminals under a stream of live punches.
add_executable(agent_bench agent_bench.cpp live_bench_meter.cpp live_bench_meter.h)
target_link_libraries(agent_bench PRIVATE app_bench_support rollmere_options)
app_bench_programs(agent_bench)
