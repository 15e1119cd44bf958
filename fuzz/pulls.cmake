# The GitHub command library: its folds and parsers, over the git layer's remote parser.
add_library(fz_pulls STATIC ${ROOT}/daemon/pulls/gh.cpp ${ROOT}/daemon/pulls/fold.cpp
  ${ROOT}/daemon/pulls/url.cpp)
target_include_directories(fz_pulls PUBLIC ${ROOT})
target_link_libraries(fz_pulls PUBLIC fz_git fz_harness fz_proto PkgConfig::ICU fmt::fmt)

fuzz_target(pulls fz_pulls)
