# The GitHub command library: its folds and parsers (over the git layer's remote parser), and
# the folds of GraphQL answers.
file(GLOB PULLS_SOURCES CONFIGURE_DEPENDS ${ROOT}/daemon/pulls/*.cpp)
add_library(fz_pulls STATIC ${PULLS_SOURCES})
target_include_directories(fz_pulls PUBLIC ${ROOT})
target_link_libraries(fz_pulls PUBLIC fz_git fz_harness fz_proto PkgConfig::ICU fmt::fmt)

fuzz_target(pulls fz_pulls)
fuzz_target(pulls_detail fz_pulls)
