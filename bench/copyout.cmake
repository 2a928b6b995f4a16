# Copy-out throughput against cp. It runs cp and reads its peak memory with POSIX calls: not on Windows.
if(MOLBRIN_WITH_APP AND NOT WIN32)
  add_executable(copyout_bench ${CMAKE_CURRENT_LIST_DIR}/copyout_bench.cpp)
  target_link_libraries(copyout_bench PRIVATE molbrin_container molbrin_platform Qt6::Widgets)
endif()
