# Status refreshes that find nothing new: the daemon's memory after 100 of them.
add_executable(brelk_bench_status_refresh ${CMAKE_CURRENT_LIST_DIR}/status_refresh_bench.cpp)
target_link_libraries(brelk_bench_status_refresh PRIVATE brelk_proto)
target_compile_options(brelk_bench_status_refresh PRIVATE -fno-omit-frame-pointer)
if(TARGET brelk-daemon)
  add_dependencies(brelk_bench_status_refresh brelk-daemon)
endif()
