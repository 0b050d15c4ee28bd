# The unpacked companion browser extension ships in the program's resource folder:
# beside the executable in a build tree, PREFIX/share/lomarin in an install
# (platform/resources.cpp looks in both places).
set(LOMARIN_EXTENSION_SOURCE ${PROJECT_SOURCE_DIR}/resources/browser-extension)
file(GLOB_RECURSE lomarin_extension_files CONFIGURE_DEPENDS ${LOMARIN_EXTENSION_SOURCE}/*)

if(TARGET lomarin)
  set(lomarin_extension_dest $<TARGET_FILE_DIR:lomarin>/browser-extension)
else()
  set(lomarin_extension_dest ${CMAKE_BINARY_DIR}/src/browser-extension)
endif()

set(lomarin_extension_stamp ${CMAKE_BINARY_DIR}/browser-extension.stamp)
add_custom_command(
  OUTPUT ${lomarin_extension_stamp}
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${lomarin_extension_dest}
  COMMAND ${CMAKE_COMMAND} -E copy_directory ${LOMARIN_EXTENSION_SOURCE} ${lomarin_extension_dest}
  COMMAND ${CMAKE_COMMAND} -E touch ${lomarin_extension_stamp}
  DEPENDS ${lomarin_extension_files}
  COMMENT "Copying the browser extension beside the program"
  VERBATIM)
add_custom_target(lomarin_browser_extension ALL DEPENDS ${lomarin_extension_stamp})

install(DIRECTORY ${LOMARIN_EXTENSION_SOURCE} DESTINATION share/lomarin)
