# The Debian packages, made from this build folder and checked as a Debian maintainer would; then
# installed, upgraded and purged with dpkg in a throwaway copy of this machine's root. Packages come
# from normal builds: a sanitizer build's programs are not what anyone installs.
if(TARGET rollmere AND TARGET rollmere-sync AND NOT ROLLMERE_SANITIZE)
  add_test(NAME DebianPackages.AreWhatAMaintainerWouldAccept
    COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/package_test.sh)
  set_tests_properties(DebianPackages.AreWhatAMaintainerWouldAccept PROPERTIES
    ENVIRONMENT "BUILD_DIR=${CMAKE_BINARY_DIR}" FIXTURES_SETUP debian_packages TIMEOUT 600)
  add_test(NAME DebianPackages.InstallUpgradeAndPurgeLeaveNoEnableLink
    COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/package_install_test.sh)
  set_tests_properties(DebianPackages.InstallUpgradeAndPurgeLeaveNoEnableLink PROPERTIES
    ENVIRONMENT "PACKAGES_DIR=${CMAKE_BINARY_DIR}/test-packages" FIXTURES_REQUIRED debian_packages
    SKIP_RETURN_CODE 77 TIMEOUT 300)
endif()

add_test(NAME DebianPackages.EveryCommitIsAnUpgrade COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/package_version_test.sh)
if(TARGET rollmere-sync AND TARGET rollmere-server AND NOT ROLLMERE_SANITIZE)
  # The TLS front of the reference server for a site that trusts a private CA.
  add_executable(tls-front tls_front_main.cpp tls_test_server.cpp tls_test_server.h)
  target_include_directories(tls-front PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(tls-front PRIVATE Qt6::Network rollmere_options)
  add_test(NAME DebianPackages.TheAgentSyncsUnderItsUnits
    COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/package_service_test.sh)
  set_tests_properties(DebianPackages.TheAgentSyncsUnderItsUnits PROPERTIES
    ENVIRONMENT "PACKAGES_DIR=${CMAKE_BINARY_DIR}/test-packages;TLS_FRONT=$<TARGET_FILE:tls-front>"
    FIXTURES_REQUIRED debian_packages SKIP_RETURN_CODE 77 TIMEOUT 600)
endif()

# The source package's Build-Depends against what a package build's configure looks for: quick, no
# package made (a build from source takes too long for every run; see packaging/build-debs).
add_test(NAME DebianPackages.BuildDependsNameWhatTheBuildFinds
  COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/package_build_depends_test.sh)
