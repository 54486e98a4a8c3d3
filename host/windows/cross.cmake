# The Windows programs (build/win/zorim.exe, zorim-sim.exe, zorim-mkfw.exe):
# this same tree cross-built with mingw-w64 when it is installed.
option(ZORIM_WINDOWS "Build the Windows programs when mingw-w64 is present" ON)
if(ZORIM_WINDOWS AND NOT ZORIM_SANITIZE)
  find_program(ZORIM_MINGW_CXX x86_64-w64-mingw32-g++-posix)
  find_path(ZORIM_CLI11_HEADERS CLI/CLI.hpp)
  if(ZORIM_MINGW_CXX AND ZORIM_CLI11_HEADERS)
    # The tests need GoogleTest's sources and Wine to run them.
    find_path(ZORIM_GTEST_SOURCE CMakeLists.txt PATHS /usr/src/googletest NO_DEFAULT_PATH)
    find_program(ZORIM_WINE NAMES wine64 wine PATHS /usr/lib/wine)
    set(ZORIM_WINDOWS_TESTS OFF)
    if(ZORIM_TESTS AND ZORIM_GTEST_SOURCE)
      set(ZORIM_WINDOWS_TESTS ON)
    endif()
    # CLI11 is headers only; the cross build sees them alone, not the rest of
    # the native include directory.
    set(cli11_stage ${CMAKE_BINARY_DIR}/win-cli11)
    file(MAKE_DIRECTORY ${cli11_stage})
    file(CREATE_LINK ${ZORIM_CLI11_HEADERS}/CLI ${cli11_stage}/CLI SYMBOLIC)
    # ZORIM.EXE goes into the zip too, when the DOS build is there.
    set(zorim_dos_args)
    set(zorim_dos_dep)
    if(TARGET zorim_dos)
      set(zorim_dos_args -DZORIM_DOS_BUILD=${CMAKE_BINARY_DIR}/dos)
      set(zorim_dos_dep zorim_dos)
    endif()
    zorim_cross_build(zorim_windows
      SOURCE_DIR ${CMAKE_SOURCE_DIR}
      BINARY_DIR ${CMAKE_BINARY_DIR}/win
      TOOLCHAIN mingw-w64
      DEPENDS ${zorim_dos_dep}
      CMAKE_ARGS -DZORIM_CLI11_INCLUDE=${cli11_stage}
                 -DZORIM_TESTS=${ZORIM_WINDOWS_TESTS}
                 -DZORIM_GTEST_SOURCE=${ZORIM_GTEST_SOURCE}
                 -DCMAKE_CROSSCOMPILING_EMULATOR=${ZORIM_WINE}
                 -DZORIM_BENCHMARKS=OFF
                 ${zorim_dos_args})
  else()
    message(STATUS "mingw-w64 (g++-mingw-w64-x86-64-posix) not found: the Windows programs are not built")
  endif()
endif()
