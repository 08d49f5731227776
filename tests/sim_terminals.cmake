# vantrel-sim with several terminals in one process, reached with the vantrel tool.
rollmere_add_test(sim_terminals_tests SOURCES sim_terminals_test.cpp
  LIBS Qt6::Core QCoro6::Core nlohmann_json::nlohmann_json)
target_compile_definitions(sim_terminals_tests PRIVATE VANTREL_CLI_PATH="$<TARGET_FILE:vantrel-cli>"
                                                       VANTREL_SIM_PATH="$<TARGET_FILE:vantrel-sim>")
add_dependencies(sim_terminals_tests vantrel-cli vantrel-sim)
