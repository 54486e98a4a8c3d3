# What every target of the Windows cross build shares: the C library's gaps
# filled (include/), and programs linked statically so that they need no DLL
# beyond Windows' own.
include_directories(BEFORE ${CMAKE_SOURCE_DIR}/host/windows/include)
add_compile_options("SHELL:-include ${CMAKE_SOURCE_DIR}/host/windows/include/posix_extras.h")
# The C library's formatting as the C standard writes it (Windows' own lacks some).
add_compile_definitions(WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0601 __USE_MINGW_ANSI_STDIO=1)
add_link_options(-static -static-libgcc -static-libstdc++)
# Files by their wide names: the calls that take a file name reach the
# wrappers in wide_names.cpp, which give Windows the name's UTF-16. Every
# Windows program and the tests link it (objects, so that the order of the
# libraries does not matter).
add_library(zorim_wide_names OBJECT host/windows/wide_names.cpp)
target_include_directories(zorim_wide_names PUBLIC ${CMAKE_SOURCE_DIR}/host/windows)
target_link_options(zorim_wide_names INTERFACE
  -Wl,--wrap=open,--wrap=fopen,--wrap=stat,--wrap=unlink,--wrap=rename)
