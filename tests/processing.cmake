rollmere_add_test(processing_tests
  SOURCES models_test.cpp attendance_processing_test.cpp attendance_book_test.cpp
  LIBS rollmere_processing)
