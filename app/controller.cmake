# Home-screen controller: the state and every workflow, on QtCore/QtNetwork only.
add_library(rollmere_controller STATIC
  ${CMAKE_CURRENT_LIST_DIR}/controller/home_controller.cpp
  ${CMAKE_CURRENT_LIST_DIR}/controller/home_controller.h
  ${CMAKE_CURRENT_LIST_DIR}/controller/home_state.h
  ${CMAKE_CURRENT_LIST_DIR}/controller/live_subscription.cpp
  ${CMAKE_CURRENT_LIST_DIR}/controller/live_subscription.h
  ${CMAKE_CURRENT_LIST_DIR}/models/terminal_device_model.cpp
  ${CMAKE_CURRENT_LIST_DIR}/models/terminal_device_model.h
)
target_include_directories(rollmere_controller PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(rollmere_controller
  PUBLIC rollmere_server_link rollmere_processing vantrel Qt6::Core Qt6::Network QCoro6::Core QCoro6::Network
  PRIVATE rollmere_debug_log rollmere_options)
