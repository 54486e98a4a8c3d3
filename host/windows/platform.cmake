# What every target of the Windows cross build shares: the C library's gaps
# filled (include/), and programs linked statically so that they need no DLL
# beyond Windows' own.
include_directories(BEFORE ${CMAKE_SOURCE_DIR}/host/windows/include)
add_compile_options("SHELL:-include ${CMAKE_SOURCE_DIR}/host/windows/include/posix_extras.h")
# The C library's formatting as the C standard writes it (Windows' own lacks some).
add_compile_definitions(WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0601 __USE_MINGW_ANSI_STDIO=1)
add_link_options(-static -static-libgcc -static-libstdc++)
