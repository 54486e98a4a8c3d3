if(WIN32)
  include(tests/windows.cmake)
  return()
endif()

find_package(GTest REQUIRED)
include(GoogleTest)

file(GLOB ZORIM_TEST_SOURCES CONFIGURE_DEPENDS tests/*.cpp)
# The Windows backend's tests run in the Windows build only.
list(FILTER ZORIM_TEST_SOURCES EXCLUDE REGEX "/windows_[^/]*$")
add_executable(zorim_tests ${ZORIM_TEST_SOURCES})
target_include_directories(zorim_tests PRIVATE tests)
target_link_libraries(zorim_tests PRIVATE zorim_simlib GTest::gtest GTest::gtest_main)
target_compile_definitions(zorim_tests PRIVATE
  ZORIM_SIM_PATH="$<TARGET_FILE:zorim-sim>"
  ZORIM_SOURCE_DIR="${CMAKE_CURRENT_SOURCE_DIR}")
add_dependencies(zorim_tests zorim-sim)
# Case names say what each case is; the parameter values stay out of them.
gtest_discover_tests(zorim_tests DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES PROPERTIES TIMEOUT 300)
