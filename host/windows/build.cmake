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
