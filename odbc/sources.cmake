# odbc: the thin ODBC layer shared by the loader and the generator, and the
# recordset base over it.
set(ZORWEX_ODBC_SOURCES odbc.h odbc.cpp recordset.h recordset.cpp sql_dialect.h sql_dialect.cpp
  driver_manager.h driver_manager_posix.cpp driver_manager_win32.cpp)
