# Benchmarks of the application: the window, the unattended agent with many terminals, and a whole
# sync. They run the real programs on loopback and write their rows for ./scripts/bench.
add_library(app_bench_support STATIC app_bench_support.cpp app_bench_support.h)
target_include_directories(app_bench_support PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(app_bench_support
  PUBLIC Qt6::Core Qt6::Network nlohmann_json::nlohmann_json PRIVATE rollmere_options)

# Where the benchmarks find the programs they run.
function(app_bench_programs target)
  target_compile_definitions(${target} PRIVATE
    APP_BENCH_SERVER="$<TARGET_FILE:rollmere-server>"
    APP_BENCH_SIMULATOR="$<TARGET_FILE:vantrel-sim>"
    APP_BENCH_SYNC="$<TARGET_FILE:rollmere-sync>"
    APP_BENCH_TOOL="$<TARGET_FILE:vantrel-cli>")
  add_dependencies(${target} rollmere-server vantrel-sim rollmere-sync vantrel-cli)
endfunction()

include(${CMAKE_CURRENT_LIST_DIR}/agent.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/sync.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/status.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/window.cmake OPTIONAL)
