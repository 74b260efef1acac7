foreach(tool record_main hold_file ui_tool run_env)
  add_executable(${tool} ${CMAKE_CURRENT_LIST_DIR}/${tool}.cpp)
  target_compile_definitions(${tool} PRIVATE UNICODE _UNICODE)
  if(NOT MSVC)
    target_link_options(${tool} PRIVATE -static -municode)
  endif()
endforeach()
set_target_properties(record_main PROPERTIES WIN32_EXECUTABLE ON)

# The helper's own INI writes, to be killed in the middle.
add_executable(ini_kill ${CMAKE_CURRENT_LIST_DIR}/ini_kill.cpp ${CMAKE_SOURCE_DIR}/frame/services_win32.cpp
  ${CMAKE_SOURCE_DIR}/frame/ini.cpp)
target_include_directories(ini_kill PRIVATE ${CMAKE_SOURCE_DIR})
target_compile_definitions(ini_kill PRIVATE UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX)
if(NOT MSVC)
  target_link_options(ini_kill PRIVATE -static -municode)
endif()
