# End-to-end tests of the real program (label "e2e"): each *.test.mjs file runs under
# node's test runner and starts its own Xvfb, D-Bus session, keyring and WebKitWebDriver.
file(GLOB lomarin_e2e_tests CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/e2e/*.test.mjs")
foreach(test_file IN LISTS lomarin_e2e_tests)
  get_filename_component(test_name "${test_file}" NAME)
  string(REPLACE ".test.mjs" "" test_name "${test_name}")
  add_test(NAME e2e_${test_name} COMMAND "${LOMARIN_NODE}" --test --test-reporter=spec "${test_file}")
  set_tests_properties(e2e_${test_name} PROPERTIES
    LABELS "e2e"
    TIMEOUT 600
    RUN_SERIAL TRUE
    ENVIRONMENT "LOMARIN_BIN=$<TARGET_FILE:lomarin>;LOMARIN_FRONTEND_DIST=${LOMARIN_FRONTEND_DIST};LOMARIN_E2E_OUTPUT=${PROJECT_SOURCE_DIR}/tests/e2e/output")
endforeach()
