# The Linux backend (x86 port I/O) and the real program, zorim.
include(host/common/build.cmake)
add_library(zorim_linux STATIC
  host/linux/linux_backend.cpp
  host/linux/hw_access.cpp
  host/linux/sg_transport.cpp
  host/linux/sg_list.cpp
  host/linux/sg_hold.cpp
  host/passthru_result.cpp)
target_include_directories(zorim_linux PUBLIC host/linux PRIVATE include)
find_package(Threads REQUIRED)
target_link_libraries(zorim_linux PUBLIC zorim_backend_core Threads::Threads)

add_executable(zorim apps/zorim.cpp host/common/front_main.cpp)
target_link_libraries(zorim PRIVATE zorim_program zorim_linux zorim_apptext)
if(ZORIM_STATIC)
  # For the QEMU guest, which has no shared libraries.
  target_link_options(zorim PRIVATE -static)
  # The QEMU guest's marks and verdict.
  add_executable(zorim-guest-io tests/qemu/guest_io.cpp)
  target_include_directories(zorim-guest-io PRIVATE host/linux)
  target_link_options(zorim-guest-io PRIVATE -static)
  # A real libata timeout, as the SG_IO transport judges it.
  add_executable(zorim-guest-timeout tests/qemu/guest_timeout.cpp)
  target_link_libraries(zorim-guest-timeout PRIVATE zorim_linux)
  target_link_options(zorim-guest-timeout PRIVATE -static)
  # The kernel benchmark's yardstick and clock (scripts/bench-kernel.sh).
  foreach(part replay stopwatch)
    add_executable(zorim-bench-${part} bench/kernel_${part}.cpp)
    target_link_options(zorim-bench-${part} PRIVATE -static)
  endforeach()
endif()
