# ZORIM.EXE for DOS (host/dos/CMakeLists.txt), a build of its own in
# build/dos, when the DOS toolchain (clang, nasm, ld.lld, objcopy, objdump) is
# there.
option(ZORIM_DOS "Build ZORIM.EXE when the DOS toolchain is present" ON)
if(ZORIM_DOS AND NOT ZORIM_SANITIZE)
  include(cmake/toolchains/dos-tools.cmake)
  set(dos_tools_found ON)
  set(dos_tool_args)
  foreach(tool ${ZORIM_DOS_TOOLS})
    if(NOT ${tool})
      set(dos_tools_found OFF)
    endif()
    list(APPEND dos_tool_args -D${tool}=${${tool}})
  endforeach()
  if(dos_tools_found)
    zorim_cross_build(zorim_dos
      SOURCE_DIR ${CMAKE_SOURCE_DIR}/host/dos
      BINARY_DIR ${CMAKE_BINARY_DIR}/dos
      TOOLCHAIN dos-i386
      BUILD_TYPE MinSizeRel
      CMAKE_ARGS ${dos_tool_args})
  else()
    message(STATUS "DOS toolchain (clang, nasm, ld.lld, objcopy, objdump) not found: ZORIM.EXE is not built")
  endif()
endif()
