# keys_bench: how long the key derivations take, in this build (the Windows build's under Wine
# tells whether its crypto library was built well).
add_executable(keys_bench ${CMAKE_CURRENT_LIST_DIR}/keys_bench.cpp)
target_link_libraries(keys_bench PRIVATE molbrin_rarcrypto)
