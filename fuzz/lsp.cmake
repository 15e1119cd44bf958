# The language servers' frame reader and writer and the file URIs both ways (daemon/lsp).
add_library(fz_lsp STATIC ${ROOT}/daemon/lsp/frame.cpp)
target_include_directories(fz_lsp PUBLIC ${ROOT})
target_link_libraries(fz_lsp PUBLIC fz_proto fmt::fmt)
fuzz_target(lsp_frame fz_lsp fz_proto)
