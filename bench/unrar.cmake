# unrar_bench: the UnRAR layer's unpack against bsdtar's, with the layer's peak memory.
# It needs the test RAR writer, which is built with the tests.
if(TARGET molbrin_test_rarwriter)
  add_executable(unrar_bench ${CMAKE_CURRENT_LIST_DIR}/unrar_bench.cpp)
  target_compile_definitions(unrar_bench PRIVATE MOLBRIN_RAR_CORPUS="${MOLBRIN_RAR_CORPUS}"
    MOLBRIN_BENCH_ARCHIVES="${CMAKE_SOURCE_DIR}/../shared/fixtures/bench")
  target_link_libraries(unrar_bench PRIVATE molbrin_unrar molbrin_test_rarwriter PkgConfig::LIBUNARR)
else()
  message(STATUS "unrar_bench: needs the molbrin_test_rarwriter target (the tests), left out")
endif()
