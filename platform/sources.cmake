# platform: the operating-system services of every layer above. A file named
# *_posix.cpp or *_win32.cpp is built for that system only.
set(ZORWEX_PLATFORM_SOURCES
  cancel_signal.h cancel_signal_posix.cpp cancel_signal_win32.cpp
  clock.h clock_posix.cpp clock_win32.cpp
  driver_settings.h driver_settings.cpp setting_keys.h
  entry_gate.h entry_gate.cpp
  fair_lock.h fair_lock.cpp
  file_replace.h file_replace.cpp file_replace_posix.cpp file_replace_win32.cpp
  gbk_text.h gbk_text.cpp gbk_text_posix.cpp gbk_text_win32.cpp
  library_thread.h library_thread_posix.cpp library_thread_win32.cpp
  metrics_text.h metrics_text.cpp
  module_paths.h module_paths_posix.cpp module_paths_win32.cpp
  module_state.h module_state.cpp
  notify.h notify_posix.cpp notify_win32.cpp
  number_text.h number_text.cpp
  port_path.h port_path_posix.cpp
  system_log.h system_log_posix.cpp system_log_win32.cpp
  profile.h profile_posix.cpp profile_win32.cpp profile_text.h profile_text.cpp
  sync.h sync_posix.cpp sync_win32.cpp
  thread_id.h thread_id_posix.cpp thread_id_win32.cpp
  thread_slot.h thread_slot.cpp thread_slot_posix.cpp thread_slot_win32.cpp
  trace_file.h trace_file_posix.cpp trace_file_win32.cpp)
