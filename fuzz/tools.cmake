# The agent tools' argument checks, ids, cursors and answer writer.
if(NOT TARGET PkgConfig::OPENSSL)
  pkg_check_modules(OPENSSL REQUIRED IMPORTED_TARGET libcrypto)
endif()
# The pull request address is read by the pull request library (fuzz/pulls.cmake).
file(GLOB DAEMON_TOOLS_SOURCES ${ROOT}/daemon/tools/*.cpp)
add_library(fz_daemon_tools STATIC ${DAEMON_TOOLS_SOURCES})
target_include_directories(fz_daemon_tools PUBLIC ${ROOT})
target_link_libraries(fz_daemon_tools PUBLIC fz_pulls fz_harness fz_proto PkgConfig::OPENSSL
  fmt::fmt Threads::Threads)
fuzz_target(tool_args fz_daemon_tools)
