# The GitHub command library: the verb of agents' command lines.
add_executable(brelk_bench_pulls ${CMAKE_CURRENT_LIST_DIR}/pulls_bench.cpp)
target_link_libraries(brelk_bench_pulls PRIVATE brelk_daemon_pulls)
target_compile_options(brelk_bench_pulls PRIVATE -fno-omit-frame-pointer)

# The detail fold of a maximal GraphQL answer.
add_executable(brelk_bench_pulls_detail ${CMAKE_CURRENT_LIST_DIR}/pulls_detail_bench.cpp)
target_link_libraries(brelk_bench_pulls_detail PRIVATE brelk_daemon_pulls)
target_compile_options(brelk_bench_pulls_detail PRIVATE -fno-omit-frame-pointer)

# The merge of a detail's GitHub threads into the thread tables, on a real store and folder.
if(TARGET brelk_daemon_pulls_hub)
  add_executable(brelk_bench_pulls_merge ${CMAKE_CURRENT_LIST_DIR}/pulls_merge_bench.cpp)
  brelk_link_libraries(brelk_bench_pulls_merge brelk_daemon_pulls_hub)
  target_compile_options(brelk_bench_pulls_merge PRIVATE -fno-omit-frame-pointer)
endif()
