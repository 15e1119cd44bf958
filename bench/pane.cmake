# The terminal pane and the file viewer through the real window (bench/pane.mjs): it needs the
# window with its test mode (WebDriver automation), node and WebKitWebDriver. The keystroke
# reference's test window speaks run/ui.sock as the benchmarks' windows do (tests/wire.hpp).
find_program(BENCH_NODE node)
find_program(BENCH_WEBDRIVER WebKitWebDriver)
if(TARGET brelk-app AND TARGET brelk-daemon AND BRELK_APP_TEST_MODE AND BENCH_NODE AND BENCH_WEBDRIVER)
  add_executable(brelk_bench_pane ${CMAKE_CURRENT_LIST_DIR}/pane_bench.cpp)
  target_compile_definitions(brelk_bench_pane PRIVATE BRELK_NODE="${BENCH_NODE}"
    BRELK_PANE_SCRIPT="${CMAKE_CURRENT_LIST_DIR}/pane.mjs")
  target_link_libraries(brelk_bench_pane PRIVATE brelk_proto brelk_app_codec fmt::fmt)
  target_compile_options(brelk_bench_pane PRIVATE -fno-omit-frame-pointer)
  add_dependencies(brelk_bench_pane brelk-app brelk-daemon)
endif()
