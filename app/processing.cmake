# Attendance processing: daily records, submission groups, and the live-punch book. Pure C++.
add_library(rollmere_processing STATIC
  ${CMAKE_CURRENT_LIST_DIR}/models/daily_record.cpp
  ${CMAKE_CURRENT_LIST_DIR}/processing/time_of_day.cpp
  ${CMAKE_CURRENT_LIST_DIR}/processing/daily_attendance_index.cpp
  ${CMAKE_CURRENT_LIST_DIR}/processing/daily_records.cpp
  ${CMAKE_CURRENT_LIST_DIR}/processing/check_in_rating.cpp
  ${CMAKE_CURRENT_LIST_DIR}/processing/rated_groups.cpp
  ${CMAKE_CURRENT_LIST_DIR}/processing/submission_groups.cpp
  ${CMAKE_CURRENT_LIST_DIR}/processing/submission_body.cpp
  ${CMAKE_CURRENT_LIST_DIR}/processing/attendance_book.cpp
)
target_include_directories(rollmere_processing PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(rollmere_processing
  PUBLIC rollmere_models vantrel_codec nlohmann_json::nlohmann_json
  PRIVATE rollmere_options rollmere_debug_log)
set_target_properties(rollmere_processing PROPERTIES AUTOMOC OFF)
