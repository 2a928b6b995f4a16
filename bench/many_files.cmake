# unrar_many_files_bench: the UnRAR layer alone on archives of many small files against bsdtar, with
# each side's peak memory from wait4, which Windows lacks. It needs the test RAR writer (the tests).
if(TARGET molbrin_test_rarwriter AND NOT WIN32)
  add_executable(unrar_many_files_bench ${CMAKE_CURRENT_LIST_DIR}/many_files_bench.cpp)
  target_link_libraries(unrar_many_files_bench PRIVATE molbrin_unrar molbrin_test_rarwriter)
endif()
