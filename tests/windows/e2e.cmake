# The Windows programs of the end-to-end tests: the driver that works the
# helper's windows, the interpreters that stand in for the real one.
foreach(program window_driver fake_cmd cmd_stand_in)
  add_executable(${program} ${CMAKE_CURRENT_LIST_DIR}/${program}.cpp)
  target_compile_definitions(${program} PRIVATE UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX)
  if(NOT MSVC)
    target_link_options(${program} PRIVATE -municode -static)
  endif()
endforeach()
target_link_libraries(window_driver PRIVATE user32 kernel32 gdi32)
target_link_libraries(cmd_stand_in PRIVATE ntdll)
