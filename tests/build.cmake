# The one test binary, zorim_tests: the tests of every piece this build has,
# linked with those pieces. Included after every piece's own rules.
if(WIN32)
  # Run with the cross-compiling emulator (Wine). GoogleTest is built from the
  # sources Debian ships, as there is no Windows library of it.
  add_subdirectory(${ZORIM_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  set(ZORIM_GTEST_LIBRARIES gtest gtest_main)
else()
  find_package(GTest REQUIRED)
  include(GoogleTest)
  set(ZORIM_GTEST_LIBRARIES GTest::gtest GTest::gtest_main)
endif()

file(GLOB ZORIM_TEST_SOURCES CONFIGURE_DEPENDS tests/*.cpp)
if(WIN32)
  # Not for Windows: the Linux backend, zorim-tcmu, the Linux package, and the
  # tests that make FIFOs and symbolic links.
  list(FILTER ZORIM_TEST_SOURCES EXCLUDE REGEX "/(linux_|tcmu_|tool_test|e2e_file_test|e2e_sim_options_test|e2e_closing_test|hexload_test)[^/]*$")
  # It checks Windows' C library's formatting against the C standard's.
  set_source_files_properties(tests/dos_format_test.cpp PROPERTIES COMPILE_OPTIONS -Wno-format)
else()
  # The Windows backend's tests run in the Windows build only.
  list(FILTER ZORIM_TEST_SOURCES EXCLUDE REGEX "/windows_[^/]*$")
endif()
# The DOS build's formatter is checked against the C library in every build.
add_executable(zorim_tests ${ZORIM_TEST_SOURCES} host/dos/libc/format.cpp)
target_include_directories(zorim_tests PRIVATE tests host/dos/libc)
target_link_libraries(zorim_tests PRIVATE zorim_simlib)
target_compile_definitions(zorim_tests PRIVATE
  ZORIM_SIM_PATH="$<TARGET_FILE:zorim-sim>"
  ZORIM_SOURCE_DIR="${CMAKE_CURRENT_SOURCE_DIR}")
add_dependencies(zorim_tests zorim-sim)

# The tests run the tool.
if(TARGET zorim-mkfw)
  add_dependencies(zorim_tests zorim-mkfw)
  target_compile_definitions(zorim_tests PRIVATE ZORIM_MKFW_PATH="$<TARGET_FILE:zorim-mkfw>")
endif()
# The backends' own tests, and the tests that run the real program.
if(TARGET zorim_linux)
  target_link_libraries(zorim_tests PRIVATE zorim_linux)
  add_dependencies(zorim_tests zorim)
  target_compile_definitions(zorim_tests PRIVATE ZORIM_PATH="$<TARGET_FILE:zorim>")
endif()
if(TARGET zorim_windows_host)
  target_link_libraries(zorim_tests PRIVATE zorim_windows_host zorim_wide_names)
  add_dependencies(zorim_tests zorim)
  target_compile_definitions(zorim_tests PRIVATE ZORIM_EXE_PATH="$<TARGET_FILE:zorim>")
endif()
if(TARGET zorim_tcmu)
  target_link_libraries(zorim_tests PRIVATE zorim_tcmu)
endif()
target_link_libraries(zorim_tests PRIVATE ${ZORIM_GTEST_LIBRARIES})

if(WIN32)
  # One test of the whole binary: a Wine start for each case would cost minutes.
  add_test(NAME windows_unit COMMAND zorim_tests --gtest_brief=1)
else()
  # Case names say what each case is; the parameter values stay out of them.
  gtest_discover_tests(zorim_tests DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES PROPERTIES TIMEOUT 300)
endif()
