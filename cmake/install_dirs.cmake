# Where an installation puts each kind of file. Linux follows the GNU
# directories: the driver is a plug-in that hosts load by path, so it goes
# into a folder of its own as ZORWEX.so, with no "lib" prefix and no version
# in its name (the driver finds its rows in equip by its own file name).
# Windows gets one flat folder, as a host's driver folder is.
include(GNUInstallDirs)
if(WIN32)
  set(ZORWEX_INSTALL_BINDIR .)
  set(ZORWEX_INSTALL_DRIVERDIR .)
  set(ZORWEX_INSTALL_DATADIR .)
  set(ZORWEX_INSTALL_DOCDIR .)
else()
  set(ZORWEX_INSTALL_BINDIR ${CMAKE_INSTALL_BINDIR})
  set(ZORWEX_INSTALL_DRIVERDIR ${CMAKE_INSTALL_LIBDIR}/zorwex)
  set(ZORWEX_INSTALL_DATADIR ${CMAKE_INSTALL_DATADIR}/zorwex)
  set(ZORWEX_INSTALL_DOCDIR ${CMAKE_INSTALL_DOCDIR})
  set(ZORWEX_INSTALL_MANDIR ${CMAKE_INSTALL_MANDIR})
  # Debug files under their build ids, where debuggers look for them.
  set(ZORWEX_INSTALL_DEBUGDIR lib/debug)
endif()
# The driver's folder as seen from the programs' folder, so that an
# installed zorwex-host finds it wherever the tree was put.
file(RELATIVE_PATH ZORWEX_DRIVERDIR_FROM_BINDIR /root/${ZORWEX_INSTALL_BINDIR}
     /root/${ZORWEX_INSTALL_DRIVERDIR})
# The data folder likewise, where the tools find the installed UPS model.
file(RELATIVE_PATH ZORWEX_DATADIR_FROM_BINDIR /root/${ZORWEX_INSTALL_BINDIR}
     /root/${ZORWEX_INSTALL_DATADIR})
if(ZORWEX_DATADIR_FROM_BINDIR STREQUAL "")
  set(ZORWEX_DATADIR_FROM_BINDIR .)
endif()
