# zorim-mkfw: makes firmware files for the emulated drives.
add_executable(zorim-mkfw tools/mkfw.cpp)
target_link_libraries(zorim-mkfw PRIVATE zorim_model zorim_apptext CLI11::CLI11)

# The tests run the tool; their target is made after this fragment.
function(zorim_mkfw_for_tests)
  if(TARGET zorim_tests)
    add_dependencies(zorim_tests zorim-mkfw)
    target_compile_definitions(zorim_tests PRIVATE ZORIM_MKFW_PATH="$<TARGET_FILE:zorim-mkfw>")
  endif()
endfunction()
cmake_language(DEFER CALL zorim_mkfw_for_tests)
