# The window app's checks before an address is handed to the desktop (app/url), over a stand-in
# parser read from the input: the web engine's parser is not part of the fuzz build.
add_library(fz_app_url STATIC ${ROOT}/app/url/checks.cpp)
target_include_directories(fz_app_url PUBLIC ${ROOT})
fuzz_target(url_checks fz_app_url)

# The window's reader of what the daemon sends (app/codec), with no GTK and no web engine. Its
# seeds are written by the daemon's own writers at run time (from_daemon_seeds), so that they
# follow the records.
file(GLOB APP_CODEC_SOURCES ${ROOT}/app/codec/*.cpp)
add_library(fz_app_codec STATIC ${APP_CODEC_SOURCES})
target_include_directories(fz_app_codec PUBLIC ${ROOT})
target_link_libraries(fz_app_codec PUBLIC fz_proto)
fuzz_target(from_daemon fz_app_codec fz_proto)
add_executable(from_daemon_seeds ${CMAKE_CURRENT_SOURCE_DIR}/from_daemon_seeds.cpp)
target_link_libraries(from_daemon_seeds PRIVATE fz_app_codec fz_proto)
