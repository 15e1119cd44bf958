# The soak: one daemon under a mixed load for a set time (its minutes an argument; 3 by default,
# which bench/run uses), then a minute of idle.
add_executable(brelk_bench_soak ${CMAKE_CURRENT_LIST_DIR}/soak_bench.cpp)
target_link_libraries(brelk_bench_soak PRIVATE brelk_proto)
target_compile_options(brelk_bench_soak PRIVATE -fno-omit-frame-pointer)
if(TARGET brelk-daemon)
  add_dependencies(brelk_bench_soak brelk-daemon)
endif()
