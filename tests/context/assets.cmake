# A second asset table, generated from a small fixture folder with two values made
# undecodable on purpose, for the asset lookup tests. Test-only.
set(lomarin_fixture_root "${CMAKE_CURRENT_SOURCE_DIR}/context/fixtures/assets")
set(lomarin_fixture_cpp "${PROJECT_BINARY_DIR}/generated/tests/fixture_assets.cpp")
file(GLOB_RECURSE lomarin_fixture_files CONFIGURE_DEPENDS LIST_DIRECTORIES false "${lomarin_fixture_root}/*")
add_custom_command(
  OUTPUT "${lomarin_fixture_cpp}"
  COMMAND "${LOMARIN_NODE}" "${PROJECT_SOURCE_DIR}/tools/gen-assets.mjs" --root "${lomarin_fixture_root}"
          --out "${lomarin_fixture_cpp}" --function fixture_assets
          --corrupt /truncated.txt=truncate --corrupt /trailing.txt=trailing
  DEPENDS "${PROJECT_SOURCE_DIR}/tools/gen-assets.mjs" ${lomarin_fixture_files}
  COMMENT "Embedding the asset test fixture"
  VERBATIM)
add_library(lomarin_test_fixture_assets STATIC "${lomarin_fixture_cpp}")
target_link_libraries(lomarin_test_fixture_assets PUBLIC lomarin_options)
target_link_libraries(test_context PRIVATE lomarin_test_fixture_assets)
target_compile_definitions(test_context PRIVATE
  LOMARIN_FRONTEND_DIST="${LOMARIN_FRONTEND_DIST}"
  LOMARIN_ASSET_FIXTURE="${lomarin_fixture_root}")
