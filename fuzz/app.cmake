# The window app's checks before an address is handed to the desktop (app/url), over a stand-in
# parser read from the input: the web engine's parser is not part of the fuzz build.
add_library(fz_app_url STATIC ${ROOT}/app/url/checks.cpp)
target_include_directories(fz_app_url PUBLIC ${ROOT})
fuzz_target(url_checks fz_app_url)
