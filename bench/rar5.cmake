# rar5_bench: our RAR 5 decoder (alone and through the layer) against libarchive and unar on the
# same archives, test mode and written. It needs the test RAR writer, which is built with the tests.
# It times with the x86 time-stamp counter and /usr/bin/time: Linux only.
if(TARGET molbrin_test_rarwriter AND NOT WIN32)
  add_executable(rar5_bench ${CMAKE_CURRENT_LIST_DIR}/rar5_bench.cpp
    ${PROJECT_SOURCE_DIR}/tests/support/Rar5Compressor.cpp ${PROJECT_SOURCE_DIR}/tests/unrar/rar5/Rar5Streams.cpp)
  target_compile_definitions(rar5_bench PRIVATE MOLBRIN_RAR5_BIG="${CMAKE_SOURCE_DIR}/../shared/fixtures/rar5-big")
  target_link_libraries(rar5_bench PRIVATE molbrin_unrar molbrin_rar5 molbrin_test_rarwriter PkgConfig::LIBARCHIVE)
else()
  message(STATUS "rar5_bench: needs the molbrin_test_rarwriter target (the tests), left out")
endif()
