# The Windows host backend and zorim.exe (part of the Windows cross build).
add_library(zorim_windows_host STATIC
  host/windows/windows_backend.cpp
  host/windows/spti.cpp
  host/linux/screen_codes.cpp)
# The screen-sequence filter is the same as on Linux.
target_include_directories(zorim_windows_host PUBLIC host/windows host/linux)
target_link_libraries(zorim_windows_host PUBLIC zorim_host winmm)

add_executable(zorim apps/zorim-windows.cpp)
target_link_libraries(zorim PRIVATE zorim_program zorim_windows_host zorim_apptext)
