rollmere_add_test(server_link_tests
  SOURCES
    attendance_server_client_test.cpp
    server_access_test.cpp
    redirect_test.cpp
    base_url_store_test.cpp
    fault_http_server.cpp
    fault_http_server.h
    server_process.cpp
    server_process.h
    tls_test_server.cpp
    tls_test_server.h
  LIBS rollmere_server_link Qt6::Test)
