# The demo script as a user runs it: whole, and stopped with Ctrl-C.
if(TARGET rollmere AND TARGET rollmere-sync)
  add_test(NAME DemoScript.SyncsWritesPicturesAndLeavesNothingRunning
    COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/demo_test.sh)
  set_tests_properties(DemoScript.SyncsWritesPicturesAndLeavesNothingRunning PROPERTIES
    ENVIRONMENT "BUILD_DIR=${CMAKE_BINARY_DIR}" TIMEOUT 300)
endif()
