include(${CMAKE_CURRENT_LIST_DIR}/ini_windows.cmake OPTIONAL)
