# odbc: the thin ODBC layer shared by the loader and the generator.
set(ZORWEX_ODBC_SOURCES odbc.h odbc.cpp sql_dialect.h sql_dialect.cpp
  driver_manager.h driver_manager_posix.cpp driver_manager_win32.cpp)
