# The tests of the Windows cross build, run with the cross-compiling emulator
# (Wine): every test that applies to Windows. GoogleTest is built from the
# sources Debian ships, as there is no Windows library of it.
add_subdirectory(${ZORIM_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)

file(GLOB ZORIM_TEST_SOURCES CONFIGURE_DEPENDS tests/*.cpp)
# Not for Windows: the Linux backend, zorim-tcmu, the Linux package, and the
# tests that make FIFOs and symbolic links.
list(FILTER ZORIM_TEST_SOURCES EXCLUDE REGEX "/(linux_|tcmu_|tool_test|e2e_file_test|e2e_sim_options_test|e2e_closing_test|hexload_test)[^/]*$")
# The DOS build's formatter is checked against the C library here as well.
add_executable(zorim_tests ${ZORIM_TEST_SOURCES} host/dos/libc/format.cpp)
target_include_directories(zorim_tests PRIVATE tests host/dos/libc)
target_link_libraries(zorim_tests PRIVATE zorim_simlib zorim_windows_host zorim_wide_names gtest gtest_main)
target_compile_definitions(zorim_tests PRIVATE
  ZORIM_SIM_PATH="$<TARGET_FILE:zorim-sim>"
  ZORIM_MKFW_PATH="$<TARGET_FILE:zorim-mkfw>"
  ZORIM_EXE_PATH="$<TARGET_FILE:zorim>"
  ZORIM_SOURCE_DIR="${CMAKE_CURRENT_SOURCE_DIR}")
add_dependencies(zorim_tests zorim zorim-sim zorim-mkfw)
# It checks Windows' C library's formatting against the C standard's.
set_source_files_properties(tests/dos_format_test.cpp PROPERTIES COMPILE_OPTIONS -Wno-format)
# One test of the whole binary: a Wine start for each case would cost minutes.
add_test(NAME windows_unit COMMAND zorim_tests --gtest_brief=1)
