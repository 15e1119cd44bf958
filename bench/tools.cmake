# The agent tools library: the answer writer and the argument checks.
add_executable(brelk_bench_tools ${CMAKE_CURRENT_LIST_DIR}/tools_bench.cpp)
target_link_libraries(brelk_bench_tools PRIVATE brelk_daemon_tools brelk_proto fmt::fmt)
target_compile_options(brelk_bench_tools PRIVATE -fno-omit-frame-pointer)
