# The zip for DOS owners ((cd build/dos && cpack -G ZIP)): ZORIM.EXE and
# README.TXT, the owner's manual's DOS section as a DOS text file, both at
# the top of the zip, as they go on a DOS stick (8.3 names). Part of the DOS
# project (host/dos/CMakeLists.txt).
get_filename_component(ZORIM_ZIP_ROOT ${CMAKE_CURRENT_LIST_DIR}/.. ABSOLUTE)
set(README_TXT ${CMAKE_CURRENT_BINARY_DIR}/README.TXT)
add_custom_command(OUTPUT ${README_TXT}
  COMMAND ${CMAKE_COMMAND} -DMANUAL=${ZORIM_ZIP_ROOT}/doc/owner-manual.md -DOUT=${README_TXT}
          -P ${ZORIM_ZIP_ROOT}/packaging/dos-readme.cmake
  DEPENDS ${ZORIM_ZIP_ROOT}/doc/owner-manual.md ${ZORIM_ZIP_ROOT}/packaging/dos-readme.cmake VERBATIM)
add_custom_target(dos_readme ALL DEPENDS ${README_TXT})
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/ZORIM.EXE ${README_TXT} DESTINATION .)
if(NOT ZORIM_VERSION)
  file(STRINGS ${ZORIM_ZIP_ROOT}/CMakeLists.txt project_line REGEX "^project\\(zorim VERSION")
  string(REGEX REPLACE ".*VERSION ([0-9.]+).*" "\\1" ZORIM_VERSION "${project_line}")
endif()
set(CPACK_PACKAGE_NAME zorim)
set(CPACK_PACKAGE_VERSION ${ZORIM_VERSION})
set(CPACK_SYSTEM_NAME dos)
set(CPACK_GENERATOR ZIP)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
include(CPack)
