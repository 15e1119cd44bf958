# The file index of a folder and the file-name search over it (daemon/search); its window side
# starts the daemon found next to it.
add_executable(brelk_bench_search ${CMAKE_CURRENT_LIST_DIR}/search_bench.cpp)
target_link_libraries(brelk_bench_search PRIVATE brelk_daemon_search_text brelk_proto)
target_compile_options(brelk_bench_search PRIVATE -fno-omit-frame-pointer)
if(TARGET brelk-daemon)
  add_dependencies(brelk_bench_search brelk-daemon)
endif()
