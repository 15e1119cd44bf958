# The record "recent" of the projects (daemon/projects): its reader and its writer.
add_library(fz_projects STATIC ${ROOT}/daemon/projects/recent.cpp ${ROOT}/store/record.cpp)
target_include_directories(fz_projects PUBLIC ${ROOT})
target_link_libraries(fz_projects PUBLIC fz_proto fmt::fmt Threads::Threads)

fuzz_target(projects fz_projects fz_proto)
