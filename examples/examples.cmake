# The sample main program, in its two versions (both become Sample.exe).
foreach(version 1 2)
  add_executable(sample_v${version} WIN32 ${CMAKE_CURRENT_LIST_DIR}/sample_main.cpp
    ${CMAKE_SOURCE_DIR}/frame/ini.cpp ${CMAKE_CURRENT_LIST_DIR}/sample.rc)
  target_include_directories(sample_v${version} PRIVATE ${CMAKE_SOURCE_DIR})
  target_compile_definitions(sample_v${version} PRIVATE SAMPLE_VERSION=${version} UNICODE _UNICODE
    _WIN32_WINNT=0x0601)
  target_link_libraries(sample_v${version} PRIVATE shell32)
  if(NOT MSVC)
    target_link_options(sample_v${version} PRIVATE -static -municode -s)
  else()
    target_link_options(sample_v${version} PRIVATE /MANIFEST:NO)
  endif()
endforeach()
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/sample.rc PROPERTIES OBJECT_DEPENDS
  ${CMAKE_CURRENT_LIST_DIR}/sample.manifest)
