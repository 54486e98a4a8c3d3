# Fuzz targets (libFuzzer). Only a clang build has libFuzzer; scripts/fuzz.sh
# configures one with the sanitizers and coverage instrumentation.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  add_library(zorim_fuzz_support STATIC fuzz/fuzz_support.cpp)
  target_include_directories(zorim_fuzz_support PUBLIC fuzz)
  target_link_libraries(zorim_fuzz_support PUBLIC zorim_simlib)

  foreach(name hexload packet cmdline)
    add_executable(fuzz_${name} fuzz/${name}_fuzz.cpp)
    target_link_libraries(fuzz_${name} PRIVATE zorim_fuzz_support)
    target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
  endforeach()
endif()
