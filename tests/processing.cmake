rollmere_add_test(processing_tests
  SOURCES models_test.cpp const_method_test.cpp attendance_book_test.cpp
  LIBS rollmere_processing)
