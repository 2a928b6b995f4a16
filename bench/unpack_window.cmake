# The window's overhead on an unpack: progress handlers and message handling. It flushes written
# data with sync(), which Windows lacks.
if(MOLBRIN_WITH_APP AND TARGET molbrin_test_rarwriter AND NOT WIN32)
  add_executable(unpack_window_bench ${CMAKE_CURRENT_LIST_DIR}/unpack_window_bench.cpp)
  target_link_libraries(unpack_window_bench PRIVATE molbrin_shell molbrin_test_rarwriter Qt6::Test)
endif()
