include(${CMAKE_CURRENT_LIST_DIR}/ini_windows.cmake OPTIONAL)
include(${CMAKE_CURRENT_LIST_DIR}/windows/e2e.cmake OPTIONAL)
include(${CMAKE_CURRENT_LIST_DIR}/windows/update_e2e.cmake)
