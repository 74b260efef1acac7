# Native tests of the portable logic against the fake services, and the
# end-to-end tests that run the cross-built programs under Wine.
find_package(GTest REQUIRED)
include(GoogleTest)

include(${CMAKE_CURRENT_LIST_DIR}/ini_native.cmake OPTIONAL)

set(WINDOWS_BUILD_DIR "" CACHE PATH "Cross build holding Update.exe and the Windows test programs")
if(WINDOWS_BUILD_DIR)
  set(e2e ${CMAKE_CURRENT_LIST_DIR}/e2e)
  add_test(NAME wine_prefix COMMAND bash ${e2e}/prefix.sh)
  set_tests_properties(wine_prefix PROPERTIES FIXTURES_SETUP wine)

  # Each end-to-end test runs twice: code page 936 and the default 1252.
  function(add_wine_test name script)
    foreach(locale zh_CN.UTF-8 C.UTF-8)
      string(REGEX REPLACE "[._-].*" "" tag ${locale})
      add_test(NAME ${name}_${tag} COMMAND bash ${e2e}/${script} ${WINDOWS_BUILD_DIR} ${ARGN})
      set_tests_properties(${name}_${tag} PROPERTIES
        ENVIRONMENT "LC_ALL=${locale}"
        FIXTURES_REQUIRED wine
        TIMEOUT 600)
    endforeach()
  endfunction()

  include(${CMAKE_CURRENT_LIST_DIR}/e2e/tests.cmake OPTIONAL)
endif()

set(native ${CMAKE_CURRENT_LIST_DIR}/native)
add_executable(helper_tests
  ${native}/fake_files_test.cpp
  ${native}/fake_services.cpp
  ${native}/imports_test.cpp
  ${native}/launch_test.cpp
  ${native}/log_test.cpp
  ${native}/reasons_test.cpp
  ${native}/safety_test.cpp
  ${native}/std_lock.cpp
  ${native}/text_test.cpp
  ${native}/transaction_test.cpp
  ${native}/trust_test.cpp
  ${native}/window_test.cpp
  ${native}/worker_test.cpp
)
target_link_libraries(helper_tests PRIVATE helper_core GTest::gtest_main)
# The reasons' test reads README.md and the update's sources.
target_compile_definitions(helper_tests PRIVATE SOURCE_DIR="${CMAKE_SOURCE_DIR}")
if(WINDOWS_BUILD_DIR)
  # The import reader's test reads a program of the cross build.
  target_compile_definitions(helper_tests PRIVATE WINDOWS_BUILD_DIR="${WINDOWS_BUILD_DIR}")
endif()
gtest_discover_tests(helper_tests)

add_executable(end_tests ${native}/end_test.cpp ${native}/std_lock.cpp frame/end.cpp frame/globals.cpp)
target_include_directories(end_tests PRIVATE ${CMAKE_SOURCE_DIR})
target_link_libraries(end_tests PRIVATE GTest::gtest_main)
gtest_discover_tests(end_tests)

# The INI fuzzer for a bounded time; any finding fails it.
find_program(CLANGXX clang++)
if(CLANGXX)
  add_test(NAME ini_fuzz COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/fuzz/run_fuzz.sh)
  set_tests_properties(ini_fuzz PROPERTIES
    ENVIRONMENT "FUZZ_SECONDS=60;FUZZ_OUT=${CMAKE_BINARY_DIR}/fuzz"
    TIMEOUT 300)
endif()
