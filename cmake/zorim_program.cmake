# The program itself, with the same sources and include directories in every
# build: the native one, the Windows cross build and the DOS project.
#
#   zorim_program(NAME)   an object library NAME of the program; what links it
#                         sees the program's headers
get_filename_component(ZORIM_ROOT ${CMAKE_CURRENT_LIST_DIR}/.. ABSOLUTE)

function(zorim_program name)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${ZORIM_ROOT}/src/*.cpp)
  add_library(${name} OBJECT ${sources})
  target_include_directories(${name} PUBLIC
    ${ZORIM_ROOT}/include ${ZORIM_ROOT}/src ${ZORIM_ROOT}/src/ata ${ZORIM_ROOT}/src/timer
    ${ZORIM_ROOT}/src/console ${ZORIM_ROOT}/src/image ${ZORIM_ROOT}/src/commands)
endfunction()
