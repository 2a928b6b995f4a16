# solid_run_bench: solid runs of 1k, 10k and 100k files behind a first file that fails, and a solid
# AES run whose files' data end in a zero byte, through the layer: the time per file, which stays
# flat as the run grows. It needs the test writers, which are built with the tests.
if(TARGET molbrin_test_rarwriter AND TARGET molbrin_test_rar20compressor)
  add_executable(solid_run_bench ${CMAKE_CURRENT_LIST_DIR}/solid_run_bench.cpp)
  target_link_libraries(solid_run_bench PRIVATE molbrin_unrar molbrin_test_rarwriter molbrin_test_rar20compressor)
  target_compile_options(solid_run_bench PRIVATE $<$<CXX_COMPILER_ID:GNU,Clang>:-Wno-missing-field-initializers>)
else()
  message(STATUS "solid_run_bench: needs the test writers (the tests), left out")
endif()
