# The window's start and memory through the real app (bench/window.mjs), each beside a bare
# WebKitGTK window of our own (bench/window_bare.c, built here, run by the script). It needs the
# window with its test mode (WebDriver automation), node and WebKitWebDriver.
find_program(BENCH_NODE node)
find_program(BENCH_WEBDRIVER WebKitWebDriver)
if(TARGET brelk-app AND TARGET brelk-daemon AND BRELK_APP_TEST_MODE AND BENCH_NODE AND BENCH_WEBDRIVER)
  pkg_check_modules(BENCH_WEBKIT REQUIRED IMPORTED_TARGET gtk+-3.0 webkit2gtk-4.1)
  add_executable(brelk_bare_window ${CMAKE_CURRENT_LIST_DIR}/window_bare.c)
  target_link_libraries(brelk_bare_window PRIVATE PkgConfig::BENCH_WEBKIT)
  add_executable(brelk_bench_window ${CMAKE_CURRENT_LIST_DIR}/window_bench.cpp)
  target_compile_definitions(brelk_bench_window PRIVATE BRELK_NODE="${BENCH_NODE}"
    BRELK_WINDOW_SCRIPT="${CMAKE_CURRENT_LIST_DIR}/window.mjs")
  add_dependencies(brelk_bench_window brelk-app brelk-daemon brelk_bare_window)
endif()
