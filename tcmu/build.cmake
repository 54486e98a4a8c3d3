# zorim-tcmu: the emulated drive served to the running kernel.
add_library(zorim_tcmu STATIC tcmu/ring.cpp tcmu/options.cpp tcmu/configfs.cpp tcmu/uapi_check.c)
target_include_directories(zorim_tcmu PUBLIC tcmu)
target_link_libraries(zorim_tcmu PUBLIC zorim_vpc CLI11::CLI11)

# Its tests live in the one test binary, which is defined after this fragment.
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR}
  CALL target_link_libraries zorim_tests PRIVATE zorim_tcmu)
