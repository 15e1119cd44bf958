# The review text library: line splitting and hashing, the re-anchoring search and the placing
# of GitHub threads, on arbitrary bytes.
file(GLOB REVIEW_SOURCES ${ROOT}/daemon/review/*.cpp)
add_library(fz_review STATIC ${REVIEW_SOURCES})
target_include_directories(fz_review PUBLIC ${ROOT})
target_link_libraries(fz_review PUBLIC fz_proto PkgConfig::OPENSSL)
fuzz_target(review fz_review fz_proto)
