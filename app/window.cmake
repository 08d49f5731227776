# The window: widgets that draw the controller's state, and the program around them.
option(ROLLMERE_BUILD_GUI "Build the window program" ON)
if(ROLLMERE_BUILD_GUI)
  find_package(Qt6 6.4 REQUIRED COMPONENTS Widgets)
  find_package(Qt6Keychain REQUIRED)

  # The desktop's secret store, for the window program only: the controller and its tests never
  # reach it.
  add_library(rollmere_keychain_store STATIC
    ${CMAKE_CURRENT_LIST_DIR}/controller/keychain_secret_store.cpp
    ${CMAKE_CURRENT_LIST_DIR}/controller/keychain_secret_store.h
  )
  target_include_directories(rollmere_keychain_store PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(rollmere_keychain_store
    PUBLIC rollmere_controller PRIVATE Qt6Keychain::Qt6Keychain rollmere_options)

  add_library(rollmere_window STATIC
    ${CMAKE_CURRENT_LIST_DIR}/window/attendance_table_model.cpp
    ${CMAKE_CURRENT_LIST_DIR}/window/attendance_table_model.h
    ${CMAKE_CURRENT_LIST_DIR}/window/terminal_card.cpp
    ${CMAKE_CURRENT_LIST_DIR}/window/terminal_card.h
    ${CMAKE_CURRENT_LIST_DIR}/window/elided_check_box.cpp
    ${CMAKE_CURRENT_LIST_DIR}/window/elided_check_box.h
    ${CMAKE_CURRENT_LIST_DIR}/window/elided_label.cpp
    ${CMAKE_CURRENT_LIST_DIR}/window/elided_label.h
    ${CMAKE_CURRENT_LIST_DIR}/window/elided_line_edit.cpp
    ${CMAKE_CURRENT_LIST_DIR}/window/elided_line_edit.h
    ${CMAKE_CURRENT_LIST_DIR}/window/fitted_table.cpp
    ${CMAKE_CURRENT_LIST_DIR}/window/fitted_table.h
    ${CMAKE_CURRENT_LIST_DIR}/window/focus_ring.cpp
    ${CMAKE_CURRENT_LIST_DIR}/window/focus_ring.h
    ${CMAKE_CURRENT_LIST_DIR}/window/home_window.cpp
    ${CMAKE_CURRENT_LIST_DIR}/window/home_window.h
    ${CMAKE_CURRENT_LIST_DIR}/window/labeled_field.cpp
    ${CMAKE_CURRENT_LIST_DIR}/window/labeled_field.h
    ${CMAKE_CURRENT_LIST_DIR}/window/quellmark_logo.cpp
    ${CMAKE_CURRENT_LIST_DIR}/window/quellmark_logo.h
    ${CMAKE_CURRENT_LIST_DIR}/window/screenshot_run.cpp
    ${CMAKE_CURRENT_LIST_DIR}/window/screenshot_run.h
    ${CMAKE_CURRENT_LIST_DIR}/window/snack_bar.cpp
    ${CMAKE_CURRENT_LIST_DIR}/window/snack_bar.h
    ${CMAKE_CURRENT_LIST_DIR}/window/snack_bar_background.h
    ${CMAKE_CURRENT_LIST_DIR}/window/theme.cpp
    ${CMAKE_CURRENT_LIST_DIR}/window/theme.h
    ${CMAKE_CURRENT_LIST_DIR}/window/users_table_model.cpp
    ${CMAKE_CURRENT_LIST_DIR}/window/users_table_model.h
    ${CMAKE_CURRENT_LIST_DIR}/window/window_colors.h
    ${CMAKE_CURRENT_LIST_DIR}/window/window_options.cpp
    ${CMAKE_CURRENT_LIST_DIR}/window/window_options.h
  )
  target_include_directories(rollmere_window PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(rollmere_window PUBLIC rollmere_controller Qt6::Widgets PRIVATE rollmere_debug_log rollmere_options)

  add_executable(rollmere ${CMAKE_CURRENT_LIST_DIR}/main.cpp)
  target_link_libraries(rollmere PRIVATE rollmere_window rollmere_keychain_store rollmere_debug_log rollmere_qt_message_log
    rollmere_version rollmere_options)
endif()
