# Server link: the API client and the stored base URL.
add_library(rollmere_server_link STATIC
  ${CMAKE_CURRENT_LIST_DIR}/services/attendance_server_client.cpp
  ${CMAKE_CURRENT_LIST_DIR}/services/file_reading.cpp
  ${CMAKE_CURRENT_LIST_DIR}/services/http_exchange.cpp
  ${CMAKE_CURRENT_LIST_DIR}/services/base_url_store.cpp
  ${CMAKE_CURRENT_LIST_DIR}/services/preferences.cpp
  ${CMAKE_CURRENT_LIST_DIR}/services/response_text.cpp
  ${CMAKE_CURRENT_LIST_DIR}/services/server_access.cpp
  ${CMAKE_CURRENT_LIST_DIR}/services/attendance_server_client.h
  ${CMAKE_CURRENT_LIST_DIR}/services/request_failure.h
  ${CMAKE_CURRENT_LIST_DIR}/services/file_reading.h
  ${CMAKE_CURRENT_LIST_DIR}/services/http_exchange.h
  ${CMAKE_CURRENT_LIST_DIR}/services/base_url_store.h
  ${CMAKE_CURRENT_LIST_DIR}/services/preferences.h
  ${CMAKE_CURRENT_LIST_DIR}/services/response_text.h
  ${CMAKE_CURRENT_LIST_DIR}/services/server_access.h
)
target_include_directories(rollmere_server_link PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(rollmere_server_link
  PUBLIC rollmere_models rollmere_regular_file Qt6::Core Qt6::Network QCoro6::Core QCoro6::Network
  PRIVATE rollmere_debug_log rollmere_options Qt6::Concurrent)
