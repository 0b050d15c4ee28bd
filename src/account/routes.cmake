# The built-in route table: tools/gen-routes.mjs writes "routes.json" from the
# front end's API contract into the build folder, and embed_text.cmake turns it
# into C++ source compiled into lomarin_account. It is parsed at the first route call.
find_program(LOMARIN_NODE node REQUIRED)

set(lomarin_routes_dir "${PROJECT_BINARY_DIR}/generated/account")
set(lomarin_routes_json "${lomarin_routes_dir}/routes.json")
set(lomarin_routes_cpp "${lomarin_routes_dir}/routes_json.cpp")
file(GLOB lomarin_contract_sources CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/frontend/src/contract/*.ts")

add_custom_command(
  OUTPUT "${lomarin_routes_json}"
  COMMAND "${LOMARIN_NODE}" "${PROJECT_SOURCE_DIR}/tools/gen-routes.mjs" "${lomarin_routes_json}"
  # The generator keeps an unchanged file as it is; mark it as up to date.
  COMMAND "${CMAKE_COMMAND}" -E touch "${lomarin_routes_json}"
  DEPENDS "${PROJECT_SOURCE_DIR}/tools/gen-routes.mjs" ${lomarin_contract_sources}
  COMMENT "Generating routes.json from the API contract"
  VERBATIM)

add_custom_command(
  OUTPUT "${lomarin_routes_cpp}"
  COMMAND "${CMAKE_COMMAND}" -DIN=${lomarin_routes_json} -DOUT=${lomarin_routes_cpp}
          -DFUNCTION=builtin_routes_json -P "${CMAKE_CURRENT_SOURCE_DIR}/account/embed_text.cmake"
  DEPENDS "${lomarin_routes_json}" "${CMAKE_CURRENT_SOURCE_DIR}/account/embed_text.cmake"
  COMMENT "Embedding routes.json"
  VERBATIM)

target_sources(lomarin_account PRIVATE "${lomarin_routes_cpp}")
