# Hook latency: `brelk hook` against a minimal C client that sends the same bytes to the daemon.
# The client is a helper of that benchmark, not one itself: bench/run runs every brelk_bench_*.
add_executable(brelk_hook_reference_client ${CMAKE_CURRENT_LIST_DIR}/hook_client.c)
add_executable(brelk_bench_hook ${CMAKE_CURRENT_LIST_DIR}/hook_bench.cpp)
target_link_libraries(brelk_bench_hook PRIVATE brelk_proto brelk_platform)
target_include_directories(brelk_bench_hook PRIVATE ${CMAKE_SOURCE_DIR})
target_compile_definitions(brelk_bench_hook PRIVATE BRELK_BIN_DIR="${CMAKE_BINARY_DIR}/bin")
target_compile_options(brelk_bench_hook PRIVATE -fno-omit-frame-pointer)
add_dependencies(brelk_bench_hook brelk brelk_hook_reference_client)
if(TARGET brelk-daemon)
  add_dependencies(brelk_bench_hook brelk-daemon)
endif()
