# A scan of a container of many entries through the window: time and peak memory, the latter
# through getrusage, which Windows lacks.
if(MOLBRIN_WITH_APP AND NOT WIN32)
  add_executable(scan_bench ${CMAKE_CURRENT_LIST_DIR}/scan_bench.cpp)
  target_link_libraries(scan_bench PRIVATE molbrin_shell Qt6::Test)
endif()
