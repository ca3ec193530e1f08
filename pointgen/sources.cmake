# pointgen: the parameter dialog, the point-table generator and its database
# helpers. The dialog's resource goes into the driver library itself.
set(ZORWEX_POINTGEN_SOURCES
  ado.h ado.cpp
  dialog_ids.h param_dialog.h param_dialog.cpp param_dialog_posix.cpp param_dialog_win32.cpp
  point_generator.h point_generator.cpp
  point_text.h point_text.cpp)
set(ZORWEX_POINTGEN_RESOURCES equip_param.rc)
