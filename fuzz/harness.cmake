# The harness adapters' readers of hook bodies (harness/), and the signals the daemon takes from
# their events (daemon/agents/signals.cpp).
file(GLOB HARNESS_MAP_SOURCES ${ROOT}/harness/*.cpp)
list(REMOVE_ITEM HARNESS_MAP_SOURCES ${ROOT}/harness/json.cpp ${ROOT}/harness/jsonc.cpp
  ${ROOT}/harness/jsonc_edit.cpp ${ROOT}/harness/scan.cpp)
add_library(fz_harness_map STATIC ${HARNESS_MAP_SOURCES} ${ROOT}/daemon/agents/signals.cpp)
target_include_directories(fz_harness_map PUBLIC ${ROOT})
target_link_libraries(fz_harness_map PUBLIC fz_harness fz_git fz_proto fmt::fmt)
fuzz_target(harness_map fz_harness_map)
