# A scan of a container of many entries through the window: time and peak memory.
if(MOLBRIN_WITH_APP)
  add_executable(scan_bench ${CMAKE_CURRENT_LIST_DIR}/scan_bench.cpp)
  target_link_libraries(scan_bench PRIVATE molbrin_shell Qt6::Test)
endif()
