# The agents' readers of what outside programs print: login-shell answers and output cleaning.
add_library(fz_agents STATIC ${ROOT}/daemon/agents/answer.cpp ${ROOT}/daemon/agents/clean.cpp)
target_include_directories(fz_agents PUBLIC ${ROOT})
target_link_libraries(fz_agents PUBLIC fz_harness fz_proto)
fuzz_target(login_answer fz_agents fz_harness fz_proto)
