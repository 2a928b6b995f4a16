# rar29_bench: the RAR 2.9 decoder against libunarr and unar on the same archive, output thrown away.
if(BUILD_TESTING)
  find_package(ZLIB REQUIRED)
  add_executable(rar29_bench ${CMAKE_CURRENT_LIST_DIR}/rar29_bench.cpp
    ${PROJECT_SOURCE_DIR}/tests/unrar/rar29/CorpusStreams.cpp ${PROJECT_SOURCE_DIR}/tests/unrar/rar29/UnarrReference.cpp)
  target_include_directories(rar29_bench PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_definitions(rar29_bench PRIVATE MOLBRIN_BENCH_ARCHIVES="${CMAKE_SOURCE_DIR}/../shared/fixtures/bench")
  target_link_libraries(rar29_bench PRIVATE molbrin_rar29 molbrin_test_rar29pack molbrin_test_rarwriter molbrin_test_packedstreams PkgConfig::LIBUNARR ZLIB::ZLIB)
endif()
