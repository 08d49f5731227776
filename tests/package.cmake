# The Debian package, made from this build folder and unpacked as a user would get it. Packages
# come from normal builds; a sanitizer build's programs are not what anyone installs.
if(TARGET rollmere AND TARGET rollmere-sync AND NOT ROLLMERE_SANITIZE)
  add_test(NAME DebianPackage.HoldsEveryProgramAndEachPrintsItsUsage
    COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/package_test.sh)
  set_tests_properties(DebianPackage.HoldsEveryProgramAndEachPrintsItsUsage PROPERTIES
    ENVIRONMENT "BUILD_DIR=${CMAKE_BINARY_DIR};QT_QPA_PLATFORM=offscreen" TIMEOUT 300)
endif()
