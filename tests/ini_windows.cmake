# The INI differential check: a console program comparing the engine, and the
# helper's own INI file layer, with the platform's private-profile functions
# (run by tests/e2e/ini_diff.sh). It links the layer as ini_kill does.
add_executable(ini_diff
  ${CMAKE_CURRENT_LIST_DIR}/windows/ini_diff.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../frame/end.cpp
)
target_link_libraries(ini_diff PRIVATE helper_win32 helper_core)
target_include_directories(ini_diff PRIVATE ${CMAKE_CURRENT_LIST_DIR}/..)
if(MSVC)
  set_property(TARGET ini_diff PROPERTY MSVC_RUNTIME_LIBRARY "MultiThreaded")
else()
  target_link_options(ini_diff PRIVATE -static)
endif()
