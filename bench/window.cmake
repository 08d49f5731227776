# The window's first frame and its redraw with many users, under the offscreen platform.
if(TARGET rollmere_window)
  add_executable(window_bench window_bench.cpp)
  target_link_libraries(window_bench PRIVATE app_bench_support rollmere_window rollmere_debug_log rollmere_options)
  app_bench_programs(window_bench)
endif()
