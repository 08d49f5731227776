# vantrel installed and used as a library by a project of its own (examples/). A sanitizer build's
# libraries need the sanitizers' run-time, which the installed package does not name.
if(TARGET vantrel-sim AND TARGET vantrel-cli AND NOT ROLLMERE_SANITIZE)
  add_test(NAME VantrelLibrary.TheExampleBuildsFromTheInstalledPackageAndReadsATerminal
    COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/library_example_test.sh)
  set_tests_properties(VantrelLibrary.TheExampleBuildsFromTheInstalledPackageAndReadsATerminal PROPERTIES
    ENVIRONMENT "BUILD_DIR=${CMAKE_BINARY_DIR}" TIMEOUT 300)
endif()

add_test(NAME VantrelLibrary.LayersAndPublicHeadersHold COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/library_layers_test.sh)
