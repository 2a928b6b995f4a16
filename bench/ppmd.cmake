# ppmd_bench: the RAR 3 PPMd model alone on the benchmark archive's leading PPM blocks.
if(BUILD_TESTING)
  add_executable(ppmd_bench ${CMAKE_CURRENT_LIST_DIR}/ppmd_bench.cpp ${PROJECT_SOURCE_DIR}/tests/unrar/rar29/PpmdTesting.cpp)
  target_include_directories(ppmd_bench PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_definitions(ppmd_bench PRIVATE MOLBRIN_BENCH_ARCHIVES="${CMAKE_SOURCE_DIR}/../shared/fixtures/bench")
  target_link_libraries(ppmd_bench PRIVATE molbrin_rar29_ppmd molbrin_test_packedstreams PkgConfig::LIBUNARR)
endif()
