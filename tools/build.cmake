# zorim-mkfw: makes firmware files for the emulated drives.
add_executable(zorim-mkfw tools/mkfw.cpp)
target_link_libraries(zorim-mkfw PRIVATE zorim_model zorim_apptext CLI11::CLI11)
