# The embedded front end and icon: tools/gen-assets.mjs turns the front end's build
# output (and the icon PNG) into C++ source in the build folder, compiled into
# lomarin_context. Nothing is read from disk at run time.
find_program(LOMARIN_NODE node REQUIRED)

set(LOMARIN_FRONTEND_DIST "${PROJECT_SOURCE_DIR}/frontend/dist" CACHE PATH "The front end's build output embedded into the program")
set(LOMARIN_ICON_PNG "${PROJECT_SOURCE_DIR}/resources/lomarin-icon.png" CACHE FILEPATH "The window and tray icon")
set(LOMARIN_ASSET_TOOL "${PROJECT_SOURCE_DIR}/tools/gen-assets.mjs")
set(lomarin_generated "${PROJECT_BINARY_DIR}/generated/context")

# The glob is re-checked on every build, so adding or removing a file re-runs CMake;
# the list file changes only then, and any change of a file's content re-runs the tool.
file(GLOB_RECURSE lomarin_frontend_files CONFIGURE_DEPENDS LIST_DIRECTORIES false "${LOMARIN_FRONTEND_DIST}/*")
if(NOT EXISTS "${LOMARIN_FRONTEND_DIST}/index.html")
  message(WARNING "${LOMARIN_FRONTEND_DIST}/index.html is missing: run `make frontend` (cd frontend && npm run build); the program will embed no page")
  file(MAKE_DIRECTORY "${LOMARIN_FRONTEND_DIST}")
endif()
list(JOIN lomarin_frontend_files "\n" lomarin_frontend_list)
file(CONFIGURE OUTPUT "${lomarin_generated}/frontend_files.txt" CONTENT "${lomarin_frontend_list}\n")

add_custom_command(
  OUTPUT "${lomarin_generated}/frontend_assets.cpp"
  COMMAND "${LOMARIN_NODE}" "${LOMARIN_ASSET_TOOL}" --root "${LOMARIN_FRONTEND_DIST}"
          --out "${lomarin_generated}/frontend_assets.cpp" --function frontend_assets
  DEPENDS "${LOMARIN_ASSET_TOOL}" "${lomarin_generated}/frontend_files.txt" ${lomarin_frontend_files}
  COMMENT "Embedding the front end's build"
  VERBATIM)

add_custom_command(
  OUTPUT "${lomarin_generated}/app_icon.cpp"
  COMMAND "${LOMARIN_NODE}" "${LOMARIN_ASSET_TOOL}" --bytes "${LOMARIN_ICON_PNG}"
          --out "${lomarin_generated}/app_icon.cpp" --function app_icon_png
  DEPENDS "${LOMARIN_ASSET_TOOL}" "${LOMARIN_ICON_PNG}"
  COMMENT "Embedding the application icon"
  VERBATIM)

target_sources(lomarin_context PRIVATE "${lomarin_generated}/frontend_assets.cpp" "${lomarin_generated}/app_icon.cpp")
