rollmere_add_test(controller_tests
  SOURCES
    controller_test.cpp
    controller_card_state_test.cpp
    controller_server_test.cpp
    controller_fault_test.cpp
    controller_live_capture_test.cpp
    controller_remembered_test.cpp
    controller_feedback_test.cpp
    controller_test_support.h
    controller_http_server.cpp
    controller_http_server.h
    fault_http_server.cpp
    fault_http_server.h
    server_process.cpp
    server_process.h
    tls_test_server.cpp
    tls_test_server.h
    terminal_engine_test.cpp
  LIBS rollmere_controller vantrel_sim Qt6::Network)

rollmere_add_test(live_path_tests
  SOURCES live_path_test.cpp controller_test_support.h server_rows.h server_process.cpp server_process.h
  LIBS rollmere_controller vantrel_sim Qt6::Network)

rollmere_add_test(submission_differential_tests
  SOURCES submission_differential_test.cpp server_rows.h server_process.cpp server_process.h
  LIBS rollmere_controller Qt6::Network)
