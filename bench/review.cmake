add_executable(brelk_bench_review ${CMAKE_CURRENT_LIST_DIR}/review_bench.cpp)
target_link_libraries(brelk_bench_review PRIVATE brelk_daemon_review)
target_compile_options(brelk_bench_review PRIVATE -fno-omit-frame-pointer)
