# The process runner: the cost of one short run, and of reading a large output.
add_executable(brelk_bench_runner ${CMAKE_CURRENT_LIST_DIR}/runner_bench.cpp)
target_link_libraries(brelk_bench_runner PRIVATE brelk_daemon_agents)
target_compile_options(brelk_bench_runner PRIVATE -fno-omit-frame-pointer)
