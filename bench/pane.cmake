# The terminal pane's throughput through the real window (bench/pane.mjs): it needs the window
# with its test mode (WebDriver automation), node and WebKitWebDriver.
find_program(BENCH_NODE node)
find_program(BENCH_WEBDRIVER WebKitWebDriver)
if(TARGET brelk-app AND TARGET brelk-daemon AND BRELK_APP_TEST_MODE AND BENCH_NODE AND BENCH_WEBDRIVER)
  add_executable(brelk_bench_pane ${CMAKE_CURRENT_LIST_DIR}/pane_bench.cpp)
  target_compile_definitions(brelk_bench_pane PRIVATE BRELK_NODE="${BENCH_NODE}"
    BRELK_PANE_SCRIPT="${CMAKE_CURRENT_LIST_DIR}/pane.mjs")
  add_dependencies(brelk_bench_pane brelk-app brelk-daemon)
endif()
