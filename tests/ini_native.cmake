# The INI engine's unit tests, and those of the UTF-8 form that files with
# the UTF-8 mark go through. The fuzz target is built by
# tests/fuzz/run_fuzz.sh with clang, outside this build.
if(NOT TARGET GTest::gtest_main)
  find_package(GTest REQUIRED)
endif()

add_executable(ini_test
  ${CMAKE_CURRENT_LIST_DIR}/native/ini_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/native/utf8_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../frame/ini.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../frame/utf8.cpp
)
target_include_directories(ini_test PRIVATE ${CMAKE_CURRENT_LIST_DIR}/..)
target_link_libraries(ini_test PRIVATE GTest::gtest_main)
add_test(NAME ini_test COMMAND ini_test)
# The hostile cases run 10 MB inputs; a quadratic slip would never finish.
set_tests_properties(ini_test PROPERTIES TIMEOUT 120)
