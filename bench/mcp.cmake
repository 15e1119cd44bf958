# Tool call round trip: `brelk mcp` against the same call sent straight to run/agent.sock; its
# window side starts the daemon found next to it.
add_executable(brelk_bench_mcp ${CMAKE_CURRENT_LIST_DIR}/mcp_bench.cpp)
target_link_libraries(brelk_bench_mcp PRIVATE brelk_proto)
target_include_directories(brelk_bench_mcp PRIVATE ${CMAKE_SOURCE_DIR})
target_compile_definitions(brelk_bench_mcp PRIVATE BRELK_BIN_DIR="${CMAKE_BINARY_DIR}/bin")
target_compile_options(brelk_bench_mcp PRIVATE -fno-omit-frame-pointer)
add_dependencies(brelk_bench_mcp brelk)
if(TARGET brelk-daemon)
  add_dependencies(brelk_bench_mcp brelk-daemon)
endif()
