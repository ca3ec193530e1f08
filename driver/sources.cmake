# driver: the entry points and their bodies, the driver context, the
# equipment lists and their loader. The entry points themselves go into the
# library only, so that tests can link the rest statically.
set(ZORWEX_DRIVER_SOURCES
  entry_bodies.h entry_types.h host_records.h
  driver_identity.cpp
  drv_message.cpp
  equip_driver.h equip_driver.cpp
  equip_loader.cpp
  equip_recordset.h equip_recordset.cpp
  lifecycle.cpp
  lock_order.h lock_order.cpp
  metrics.h metrics.cpp
  point_bodies.cpp
  set_equip_parm.cpp
  trace_log.cpp)
set(ZORWEX_DRIVER_ENTRY_SOURCES entry_points.cpp version_mark.cpp dll_main_win32.cpp)

# The credential that the connect string carries unless Module.ini names
# another. It holds semicolons, so it reaches the code through a generated
# header rather than the command line.
set(ZORWEX_DEFAULT_CREDENTIAL "PWD=QMT529047;UID=Admin;" CACHE STRING
    "Credential fragment appended to the configuration database's connect string")
