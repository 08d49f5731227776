# Server models: pure C++ with JSON, shared by the API client and the reference server.
add_library(rollmere_models STATIC
  ${CMAKE_CURRENT_LIST_DIR}/models/model_type_error.cpp
  ${CMAKE_CURRENT_LIST_DIR}/models/json_fields.cpp
  ${CMAKE_CURRENT_LIST_DIR}/models/user_data_model.cpp
  ${CMAKE_CURRENT_LIST_DIR}/models/setting_data_model.cpp
  ${CMAKE_CURRENT_LIST_DIR}/models/attendance_list_response_model.cpp
)
target_include_directories(rollmere_models PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(rollmere_models PUBLIC nlohmann_json::nlohmann_json PRIVATE rollmere_options)
set_target_properties(rollmere_models PROPERTIES AUTOMOC OFF)
