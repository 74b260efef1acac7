# The INI differential check: a console program comparing the engine with
# the platform's private-profile functions (run by tests/e2e/ini_diff.sh).
add_executable(ini_diff
  ${CMAKE_CURRENT_LIST_DIR}/windows/ini_diff.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../frame/ini.cpp
)
target_include_directories(ini_diff PRIVATE ${CMAKE_CURRENT_LIST_DIR}/..)
if(MSVC)
  set_property(TARGET ini_diff PROPERTY MSVC_RUNTIME_LIBRARY "MultiThreaded")
else()
  target_link_options(ini_diff PRIVATE -static)
endif()
