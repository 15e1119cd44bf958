# The text pattern and the path mask of the text searches (daemon/search), over RE2.
pkg_check_modules(RE2 REQUIRED IMPORTED_TARGET re2)
add_library(fz_search STATIC ${ROOT}/daemon/search/regex_front.cpp ${ROOT}/daemon/search/pattern.cpp
  ${ROOT}/daemon/search/mask.cpp)
target_include_directories(fz_search PUBLIC ${ROOT})
target_link_libraries(fz_search PUBLIC fz_plans fz_proto PkgConfig::RE2 PkgConfig::ICU fmt::fmt)

fuzz_target(search fz_search fz_plans fz_proto)
