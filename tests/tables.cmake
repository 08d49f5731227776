rollmere_add_test(tables_tests
  SOURCES tables_test.cpp tables_test_users.cpp tables_test_events.cpp
  LIBS vantrel_codec)
