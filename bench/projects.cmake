# The changed-files feed: the entries of a read with their authors, beside the status read alone.
if(TARGET brelk_daemon_projects)
  add_executable(brelk_bench_projects_feed ${CMAKE_CURRENT_LIST_DIR}/projects_feed_bench.cpp)
  brelk_link_libraries(brelk_bench_projects_feed brelk_daemon_projects brelk_git fmt::fmt)
  target_compile_options(brelk_bench_projects_feed PRIVATE -fno-omit-frame-pointer)
endif()
