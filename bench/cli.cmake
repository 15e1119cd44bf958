# The command-line tool: what `brelk mcp` holds in memory for a request line far over its limit.
add_executable(brelk_bench_cli ${CMAKE_CURRENT_LIST_DIR}/cli_bench.cpp)
target_link_libraries(brelk_bench_cli PRIVATE brelk_proto)
target_compile_definitions(brelk_bench_cli PRIVATE BRELK_BIN_DIR="${CMAKE_BINARY_DIR}/bin")
add_dependencies(brelk_bench_cli brelk)
