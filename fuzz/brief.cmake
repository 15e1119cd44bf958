# The brief builder, its text helpers and the since snapshot's reader (daemon/brief).
file(GLOB BRIEF_SOURCES ${ROOT}/daemon/brief/*.cpp)
add_library(fz_brief STATIC ${BRIEF_SOURCES})
target_include_directories(fz_brief PUBLIC ${ROOT})
target_link_libraries(fz_brief PUBLIC fz_proto fmt::fmt)

fuzz_target(brief fz_brief fz_proto)
