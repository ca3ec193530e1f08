# serial: port objects and the line engine (paced write, read, purge) over
# each system's serial device.
set(ZORWEX_SERIAL_SOURCES
  com_port.h com_port.cpp
  comm_trace.h comm_trace.cpp
  device_hint.h device_hint_posix.cpp device_hint_win32.cpp
  line_stats.h
  line_rate_posix.h line_rate_posix.cpp
  serial_device.h serial_port_posix.cpp serial_port_win32.cpp termios_config.h)
