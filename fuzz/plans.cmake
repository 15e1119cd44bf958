# The task list parser and the plan helpers over it (daemon/plans).
file(GLOB PLANS_SOURCES CONFIGURE_DEPENDS ${ROOT}/daemon/plans/*.cpp)
add_library(fz_plans STATIC ${PLANS_SOURCES})
target_include_directories(fz_plans PUBLIC ${ROOT})
target_link_libraries(fz_plans PUBLIC fz_proto PkgConfig::ICU fmt::fmt)

fuzz_target(plans fz_plans fz_proto)
