# The Windows host backend and zorim.exe (part of the Windows cross build).
include(host/common/build.cmake)
add_library(zorim_windows_host STATIC
  host/windows/windows_backend.cpp
  host/windows/spti_transport.cpp
  host/windows/spti_list.cpp
  host/windows/spti_lock.cpp
  host/passthru_result.cpp)
target_include_directories(zorim_windows_host PUBLIC host/windows PRIVATE include)
target_link_libraries(zorim_windows_host PUBLIC zorim_backend_core winmm setupapi)

add_executable(zorim apps/zorim-windows.cpp host/common/front_main.cpp)
target_link_libraries(zorim PRIVATE zorim_program zorim_windows_host zorim_apptext)

# The three programs take the command line as Windows holds it (UTF-16): the
# entry in wide_entry.cpp hands it to their main, compiled as utf8_main.
add_library(zorim_wide_entry OBJECT host/windows/wide_entry.cpp)
foreach(program zorim zorim-sim zorim-mkfw)
  target_link_libraries(${program} PRIVATE zorim_wide_entry zorim_wide_names shell32)
  target_link_options(${program} PRIVATE -municode)
endforeach()
set_source_files_properties(apps/zorim-windows.cpp apps/zorim-sim.cpp tools/mkfw.cpp
  PROPERTIES COMPILE_DEFINITIONS main=utf8_main)

# The zip for Windows (cpack in build/win): the three programs, the manual
# pages as HTML, the README and the copyright (and ZORIM.EXE, below).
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
