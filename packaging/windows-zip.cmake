# The zip for Windows (cpack in build/win): the three programs, the manual
# pages as HTML, the README and the copyright (and ZORIM.EXE, below). Part of
# the Windows cross build.
install(TARGETS zorim zorim-sim zorim-mkfw RUNTIME DESTINATION .)
find_program(MANDOC_PROGRAM mandoc)
if(MANDOC_PROGRAM)
  set(ZORIM_HTML_PAGES)
  foreach(page zorim zorim-sim zorim-mkfw)
    set(out ${CMAKE_CURRENT_BINARY_DIR}/man/${page}.html)
    add_custom_command(OUTPUT ${out}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/man
      COMMAND ${MANDOC_PROGRAM} -T html ${CMAKE_CURRENT_SOURCE_DIR}/man/${page}.1 > ${out}
      DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/man/${page}.1 VERBATIM)
    list(APPEND ZORIM_HTML_PAGES ${out})
  endforeach()
  add_custom_target(zorim_html ALL DEPENDS ${ZORIM_HTML_PAGES})
  install(FILES ${ZORIM_HTML_PAGES} DESTINATION manual)
else()
  install(DIRECTORY man/ DESTINATION manual FILES_MATCHING PATTERN "*.1")
endif()
install(FILES README.md packaging/copyright DESTINATION .)
# ZORIM.EXE for a DOS stick, with its README.TXT, in a folder of its own:
# on Windows ZORIM.EXE and zorim.exe are one name.
if(ZORIM_DOS_BUILD)
  install(FILES ${ZORIM_DOS_BUILD}/ZORIM.EXE ${ZORIM_DOS_BUILD}/README.TXT DESTINATION dos)
endif()
# The owner's manual, which zorim --help names beside the manual pages.
install(FILES doc/owner-manual.md DESTINATION manual)
set(CPACK_PACKAGE_NAME zorim)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_SYSTEM_NAME windows-x64)
set(CPACK_GENERATOR ZIP)
set(CPACK_STRIP_FILES ON)
include(CPack)
