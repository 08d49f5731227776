# Terminal-link download benchmark: the client against vantrel-sim, next to a plain-socket floor.
find_package(Threads REQUIRED)
add_executable(link_bench
  link_bench.cpp
  link_bench_plan.h link_bench_plan.cpp
  link_bench_figures.h link_bench_figures.cpp
  link_bench_process.h link_bench_process.cpp
  link_bench_floor.h link_bench_floor.cpp
  link_bench_download.h link_bench_download.cpp
  link_bench_decode.h link_bench_decode.cpp
  link_bench_runner.h link_bench_runner.cpp
  link_bench_report.h link_bench_report.cpp
  link_bench_rows.h link_bench_rows.cpp
)
target_compile_definitions(link_bench PRIVATE
  LINK_BENCH_SIMULATOR="$<TARGET_FILE:vantrel-sim>"
  LINK_BENCH_TOOL="$<TARGET_FILE:vantrel-cli>")
target_link_libraries(link_bench PRIVATE vantrel Threads::Threads rollmere_options)
add_dependencies(link_bench vantrel-sim vantrel-cli)
