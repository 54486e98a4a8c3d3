# zorim-tcmu: the emulated drive served to the running kernel.
add_library(zorim_tcmu STATIC tcmu/ring.cpp tcmu/options.cpp tcmu/configfs.cpp tcmu/drive.cpp tcmu/uapi_check.c)
target_include_directories(zorim_tcmu PUBLIC tcmu)
target_link_libraries(zorim_tcmu PUBLIC zorim_model zorim_apptext CLI11::CLI11)

add_executable(zorim-tcmu apps/zorim-tcmu.cpp)
target_link_libraries(zorim-tcmu PRIVATE zorim_tcmu)
if(ZORIM_STATIC)
  # For the QEMU guest, which has no C++ libraries.
  target_link_options(zorim-tcmu PRIVATE -static)
endif()
