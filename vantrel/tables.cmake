# Table and event-record layouts of the terminal link (part of vantrel_codec).
set(VANTREL_TABLE_SOURCES
  src/attendance/table_text.cpp
  src/attendance/terminal_time.cpp
  src/attendance/attendance_table.cpp
  src/attendance/event_records.cpp
  src/user/user_table.cpp
  src/user/next_user_id.cpp
)
