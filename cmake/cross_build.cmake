# zorim_cross_build(NAME SOURCE_DIR dir BINARY_DIR dir TOOLCHAIN name
#                   [BUILD_TYPE type] [DEPENDS target...] [CMAKE_ARGS arg...])
# A build of its own for another system, configured with the toolchain file
# cmake/toolchains/NAME.cmake and built (BUILD_ALWAYS: it sees its own
# changes) with every build of this one. It takes this build's type unless
# given one, and this build's compiler launchers.
include(ExternalProject)
set(ZORIM_TOOLCHAINS ${CMAKE_CURRENT_LIST_DIR}/toolchains)

function(zorim_cross_build name)
  cmake_parse_arguments(PARSE_ARGV 1 cross "" "SOURCE_DIR;BINARY_DIR;TOOLCHAIN;BUILD_TYPE" "DEPENDS;CMAKE_ARGS")
  if(NOT cross_BUILD_TYPE)
    set(cross_BUILD_TYPE ${CMAKE_BUILD_TYPE})
  endif()
  ExternalProject_Add(${name}
    DEPENDS ${cross_DEPENDS}
    SOURCE_DIR ${cross_SOURCE_DIR}
    BINARY_DIR ${cross_BINARY_DIR}
    CMAKE_ARGS -DCMAKE_TOOLCHAIN_FILE=${ZORIM_TOOLCHAINS}/${cross_TOOLCHAIN}.cmake
               -DCMAKE_BUILD_TYPE=${cross_BUILD_TYPE}
               -DCMAKE_CXX_COMPILER_LAUNCHER=${CMAKE_CXX_COMPILER_LAUNCHER}
               -DCMAKE_C_COMPILER_LAUNCHER=${CMAKE_C_COMPILER_LAUNCHER}
               ${cross_CMAKE_ARGS}
    BUILD_ALWAYS ON
    INSTALL_COMMAND "")
endfunction()
