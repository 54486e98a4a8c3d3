# Benchmarks (Google Benchmark), each its own executable.
find_package(benchmark REQUIRED)

# The hex file loader beside the srecord library reading the same file.
find_library(SRECORD_LIBRARY srecord)
find_path(SRECORD_INCLUDE_DIR srecord/memory.h)
find_path(BOOST_SHARED_PTR_DIR boost/shared_ptr.hpp)  # srecord's headers need it
if(SRECORD_LIBRARY AND SRECORD_INCLUDE_DIR AND BOOST_SHARED_PTR_DIR)
  add_executable(zorim_hexload_bench bench/hexload_bench.cpp)
  target_include_directories(zorim_hexload_bench SYSTEM PRIVATE ${SRECORD_INCLUDE_DIR} ${BOOST_SHARED_PTR_DIR})
  target_link_libraries(zorim_hexload_bench PRIVATE zorim_simlib ${SRECORD_LIBRARY} benchmark::benchmark)
else()
  message(WARNING "srecord library or its Boost headers not found (libsrecord-dev, libboost-dev): "
                  "zorim_hexload_bench is not built")
endif()

# A whole simulated update.
add_executable(zorim_update_bench bench/update_bench.cpp)
target_link_libraries(zorim_update_bench PRIVATE zorim_simlib benchmark::benchmark)

# The packet transport on the virtual channel: port accesses per byte moved.
add_executable(zorim_ata_bench bench/ata_bench.cpp)
target_link_libraries(zorim_ata_bench PRIVATE zorim_simlib benchmark::benchmark)
