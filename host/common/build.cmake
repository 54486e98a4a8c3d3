# The backend core that the Linux and Windows backends share, included by
# their fragments. front_main.cpp is compiled into each system's zorim.
add_library(zorim_backend_core STATIC
  host/common/backend_core.cpp
  host/common/long_step_line.cpp
  host/common/screen_codes.cpp)
target_include_directories(zorim_backend_core PUBLIC host/common PRIVATE include)
target_link_libraries(zorim_backend_core PUBLIC zorim_host)
