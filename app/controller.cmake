# The controller's parts and the home screen's controller: QtCore/QtNetwork only, no widgets.
add_library(rollmere_controller STATIC
  ${CMAKE_CURRENT_LIST_DIR}/controller/activity_count.h
  ${CMAKE_CURRENT_LIST_DIR}/controller/attempt_outcome.h
  ${CMAKE_CURRENT_LIST_DIR}/controller/attendance_sync.cpp
  ${CMAKE_CURRENT_LIST_DIR}/controller/attendance_sync.h
  ${CMAKE_CURRENT_LIST_DIR}/controller/completion.h
  ${CMAKE_CURRENT_LIST_DIR}/controller/default_comm_key.cpp
  ${CMAKE_CURRENT_LIST_DIR}/controller/default_comm_key.h
  ${CMAKE_CURRENT_LIST_DIR}/controller/download_progress.cpp
  ${CMAKE_CURRENT_LIST_DIR}/controller/download_progress.h
  ${CMAKE_CURRENT_LIST_DIR}/controller/error_text.h
  ${CMAKE_CURRENT_LIST_DIR}/controller/file_secret_store.cpp
  ${CMAKE_CURRENT_LIST_DIR}/controller/file_secret_store.h
  ${CMAKE_CURRENT_LIST_DIR}/controller/home_controller.cpp
  ${CMAKE_CURRENT_LIST_DIR}/controller/home_controller.h
  ${CMAKE_CURRENT_LIST_DIR}/controller/home_message.h
  ${CMAKE_CURRENT_LIST_DIR}/controller/home_state.h
  ${CMAKE_CURRENT_LIST_DIR}/controller/host_lookup.cpp
  ${CMAKE_CURRENT_LIST_DIR}/controller/host_lookup.h
  ${CMAKE_CURRENT_LIST_DIR}/controller/live_subscription.cpp
  ${CMAKE_CURRENT_LIST_DIR}/controller/live_subscription.h
  ${CMAKE_CURRENT_LIST_DIR}/controller/log_reconciliation.cpp
  ${CMAKE_CURRENT_LIST_DIR}/controller/log_reconciliation.h
  ${CMAKE_CURRENT_LIST_DIR}/controller/operator_wording.cpp
  ${CMAKE_CURRENT_LIST_DIR}/controller/operator_wording.h
  ${CMAKE_CURRENT_LIST_DIR}/controller/remembered_terminals.cpp
  ${CMAKE_CURRENT_LIST_DIR}/controller/remembered_terminals.h
  ${CMAKE_CURRENT_LIST_DIR}/controller/retry_pause.h
  ${CMAKE_CURRENT_LIST_DIR}/controller/secret_store.h
  ${CMAKE_CURRENT_LIST_DIR}/controller/server_access_preferences.cpp
  ${CMAKE_CURRENT_LIST_DIR}/controller/server_access_preferences.h
  ${CMAKE_CURRENT_LIST_DIR}/controller/server_address.cpp
  ${CMAKE_CURRENT_LIST_DIR}/controller/server_address.h
  ${CMAKE_CURRENT_LIST_DIR}/controller/server_browser.cpp
  ${CMAKE_CURRENT_LIST_DIR}/controller/server_browser.h
  ${CMAKE_CURRENT_LIST_DIR}/controller/server_calls.h
  ${CMAKE_CURRENT_LIST_DIR}/controller/server_health.h
  ${CMAKE_CURRENT_LIST_DIR}/controller/server_picture.h
  ${CMAKE_CURRENT_LIST_DIR}/controller/server_request.h
  ${CMAKE_CURRENT_LIST_DIR}/controller/submission_queue.cpp
  ${CMAKE_CURRENT_LIST_DIR}/controller/submission_queue.h
  ${CMAKE_CURRENT_LIST_DIR}/controller/terminal_attempt.cpp
  ${CMAKE_CURRENT_LIST_DIR}/controller/terminal_attempt.h
  ${CMAKE_CURRENT_LIST_DIR}/controller/terminal_connection.cpp
  ${CMAKE_CURRENT_LIST_DIR}/controller/terminal_connection.h
  ${CMAKE_CURRENT_LIST_DIR}/controller/terminal_settings.h
  ${CMAKE_CURRENT_LIST_DIR}/controller/terminal_snapshot.cpp
  ${CMAKE_CURRENT_LIST_DIR}/controller/terminal_snapshot.h
)
target_include_directories(rollmere_controller PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(rollmere_controller
  PUBLIC rollmere_server_link rollmere_processing vantrel Qt6::Core Qt6::Network QCoro6::Core QCoro6::Network
  PRIVATE rollmere_debug_log rollmere_options)
