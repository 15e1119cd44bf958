# The command-line tool's readers of outside bytes: the MCP server's lines and the hook's reply.
set(CLI_TOOLS ${ROOT}/cli/tools.txt)
file(READ ${CLI_TOOLS} CLI_TOOLS_HEX HEX)
file(SIZE ${CLI_TOOLS} CLI_TOOLS_SIZE)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," CLI_TOOLS_BYTES "${CLI_TOOLS_HEX}")
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/generated/cli_tools_text.hpp CONTENT
"#pragma once
#include <cstddef>
inline constexpr unsigned char kToolsText[] = {@CLI_TOOLS_BYTES@};
inline constexpr std::size_t kToolsTextSize = @CLI_TOOLS_SIZE@;
" @ONLY)
file(GLOB CLI_SOURCES ${ROOT}/cli/*.cpp)
list(REMOVE_ITEM CLI_SOURCES ${ROOT}/cli/main.cpp)
add_library(fz_cli STATIC ${CLI_SOURCES})
target_include_directories(fz_cli PUBLIC ${ROOT} ${CMAKE_BINARY_DIR}/generated)
target_link_libraries(fz_cli PUBLIC fz_proto fmt::fmt Threads::Threads)

fuzz_target(mcp fz_cli fz_proto)
