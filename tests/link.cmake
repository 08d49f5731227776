rollmere_add_test(codec_tests SOURCES codec_test.cpp LIBS vantrel_codec)
rollmere_add_test(session_tests SOURCES session_test.cpp LIBS vantrel vantrel_sim Qt6::Network)
rollmere_add_test(reachability_tests SOURCES reachability_test.cpp LIBS vantrel vantrel_sim Qt6::Network)
rollmere_add_test(transfer_tests SOURCES transfer_test.cpp LIBS vantrel vantrel_sim Qt6::Network)
rollmere_add_test(cli_tests SOURCES cli_test.cpp LIBS Qt6::Core QCoro6::Core nlohmann_json::nlohmann_json vantrel_sim
  rollmere_version)
target_compile_definitions(cli_tests PRIVATE VANTREL_CLI_PATH="$<TARGET_FILE:vantrel-cli>"
                                             VANTREL_SIM_PATH="$<TARGET_FILE:vantrel-sim>")
add_dependencies(cli_tests vantrel-cli vantrel-sim)
rollmere_add_test(end_to_end_tests SOURCES end_to_end_test.cpp server_process.cpp server_process.h
  LIBS vantrel vantrel_sim rollmere_processing rollmere_server_link)
rollmere_add_test(transfer_fault_tests SOURCES transfer_fault_test.cpp scripted_terminal.h
  LIBS vantrel vantrel_sim Qt6::Network)
