# Benchmarks (run by hand: bench/run.sh), for the MinGW and MSVC Windows builds.
add_executable(bench_tool ${CMAKE_CURRENT_LIST_DIR}/bench_tool.cpp)
# The main program that the helper starts: a window program, as a real one
# is (a console one costs Wine a console host at its start).
add_executable(started_mark WIN32 ${CMAKE_CURRENT_LIST_DIR}/bench_tool.cpp)
add_executable(minimal_window WIN32 ${CMAKE_CURRENT_LIST_DIR}/minimal_window.cpp)
# The helper's own window in the least program: its manifest, a group box, a label.
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/same_window.rc
  "1 24 \"${CMAKE_CURRENT_LIST_DIR}/../resources/app.manifest\"\n")
add_executable(same_window WIN32 ${CMAKE_CURRENT_LIST_DIR}/minimal_window.cpp
  ${CMAKE_CURRENT_BINARY_DIR}/same_window.rc)
target_compile_definitions(same_window PRIVATE HELPER_WINDOW)
foreach(target bench_tool started_mark minimal_window same_window)
  target_compile_definitions(${target} PRIVATE UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX)
endforeach()
target_link_libraries(bench_tool PRIVATE psapi)
target_link_libraries(started_mark PRIVATE psapi)
target_link_libraries(minimal_window PRIVATE user32 gdi32)
target_link_libraries(same_window PRIVATE user32 gdi32)
if(NOT MSVC)
  target_link_options(bench_tool PRIVATE -municode -static)
  target_link_options(started_mark PRIVATE -municode -static)
  # Built as the helper is, so that the comparison is fair.
  target_compile_options(minimal_window PRIVATE -Os)
  target_link_options(minimal_window PRIVATE -municode -static -s)
  target_compile_options(same_window PRIVATE -Os)
  target_link_options(same_window PRIVATE -municode -static -s)
else()
  set_property(TARGET bench_tool started_mark minimal_window same_window PROPERTY MSVC_RUNTIME_LIBRARY "MultiThreaded")
endif()
