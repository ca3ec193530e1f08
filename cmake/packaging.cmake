# What an installation holds and the packages made of it (./run dist):
# stripped programs and driver, their debug information apart, the manual
# pages, the schema, the example templates and configuration, the README
# and its chapters, changelog and licence. The MsgBox.exe stand-in is a test tool and never
# installed: on a host's path it would swallow every operator notice.
set(ZORWEX_RELEASE_DIR ${CMAKE_BINARY_DIR}/release)
set(ZORWEX_RELEASE_OUTPUTS)

# A stripped copy of target for installing, its debug file apart.
function(zorwex_release_binary target destination)
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "SHARED_LIBRARY")
    set(file ZORWEX${CMAKE_SHARED_LIBRARY_SUFFIX})
    set(strip unneeded)
    if(WIN32)
      set(strip all)
    endif()
  else()
    set(file ${target}${CMAKE_EXECUTABLE_SUFFIX})
    set(strip all)
  endif()
  set(out ${ZORWEX_RELEASE_DIR}/bin/${file})
  set(debug_dir ${ZORWEX_RELEASE_DIR}/debug/${target})
  if(WIN32)
    set(mode link)
  else()
    set(mode buildid)
  endif()
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${ZORWEX_RELEASE_DIR}/bin
    COMMAND ${CMAKE_COMMAND} -DOBJCOPY=${CMAKE_OBJCOPY} -DREADELF=${CMAKE_READELF}
            -DINPUT=$<TARGET_FILE:${target}> -DOUTPUT=${out} -DDEBUG_DIR=${debug_dir} -DMODE=${mode}
            -DSTRIP=${strip} -P ${CMAKE_SOURCE_DIR}/cmake/split_debug.cmake
    DEPENDS ${target} ${CMAKE_SOURCE_DIR}/cmake/split_debug.cmake
    COMMENT "Stripping ${file} for release"
    VERBATIM)
  set(ZORWEX_RELEASE_OUTPUTS ${ZORWEX_RELEASE_OUTPUTS} ${out} PARENT_SCOPE)
  if(type STREQUAL "SHARED_LIBRARY")
    install(FILES ${out} DESTINATION ${destination} COMPONENT runtime)
  else()
    install(PROGRAMS ${out} DESTINATION ${destination} COMPONENT runtime)
  endif()
  if(WIN32)
    install(FILES ${debug_dir}/${file}.debug DESTINATION ${destination} COMPONENT debug)
  else()
    install(DIRECTORY ${debug_dir}/ DESTINATION ${ZORWEX_INSTALL_DEBUGDIR} COMPONENT debug)
  endif()
endfunction()

# A text file as the Windows zip carries it: CR LF line ends.
function(zorwex_release_text source destination name)
  if(WIN32)
    set(out ${ZORWEX_RELEASE_DIR}/text/${destination}/${name})
    add_custom_command(OUTPUT ${out}
      COMMAND ${CMAKE_COMMAND} -DIN=${source} -DOUT=${out} -P ${CMAKE_SOURCE_DIR}/cmake/crlf.cmake
      DEPENDS ${source} ${CMAKE_SOURCE_DIR}/cmake/crlf.cmake
      VERBATIM)
    set(ZORWEX_RELEASE_OUTPUTS ${ZORWEX_RELEASE_OUTPUTS} ${out} PARENT_SCOPE)
    install(FILES ${out} DESTINATION ${destination} COMPONENT runtime)
  else()
    install(FILES ${source} DESTINATION ${destination} RENAME ${name} COMPONENT runtime)
  endif()
endfunction()

zorwex_release_binary(ZORWEX ${ZORWEX_INSTALL_DRIVERDIR})
foreach(tool zorwex-host zorwex-points zorwex-upssim zorwex-trace zorwex-scan zorwex-agent)
  if(TARGET ${tool})
    zorwex_release_binary(${tool} ${ZORWEX_INSTALL_BINDIR})
  endif()
endforeach()

set(schema_dir ${ZORWEX_INSTALL_DATADIR}/schema)
set(examples_dir ${ZORWEX_INSTALL_DATADIR}/examples)
foreach(name equip_schema.sql points_schema.sql templates.sql equip_schema.mariadb.sql
             points_schema.mariadb.sql equip_schema.postgresql.sql points_schema.postgresql.sql)
  zorwex_release_text(${CMAKE_SOURCE_DIR}/tests/fixtures/${name} ${schema_dir} ${name})
endforeach()
zorwex_release_text(${CMAKE_SOURCE_DIR}/docs/examples/Module.ini ${examples_dir} Module.ini)
# The UPS model of the example templates, where the tools look for it.
zorwex_release_text(${CMAKE_SOURCE_DIR}/docs/examples/ups-model.json ${ZORWEX_INSTALL_DATADIR}
                    ups-model.json)
if(WIN32)
  set(ZORWEX_LICENSE_NAME LICENSE.txt)
else()
  # The Linux-only pieces: the ODBC files, udev, systemd, the simulator,
  # the agent's alert rules.
  foreach(name odbc.ini odbcinst.ini 60-zorwex-ups.rules zorwex-host.service zorwex-alerts.yml)
    zorwex_release_text(${CMAKE_SOURCE_DIR}/docs/examples/${name} ${examples_dir} ${name})
  endforeach()
  zorwex_release_text(${CMAKE_SOURCE_DIR}/tests/fixtures/demo_ups.profile ${examples_dir}
                      demo_ups.profile)
  # The simulator's manual names its example profile by this path.
  zorwex_release_text(${CMAKE_SOURCE_DIR}/tools/upssim/sample.profile ${examples_dir}
                      sample.profile)
  # The agent's service and its system user (created by the package's
  # postinst through systemd-sysusers).
  if(TARGET zorwex-agent)
    install(FILES ${CMAKE_SOURCE_DIR}/tools/agent/zorwex-agent.service
            DESTINATION lib/systemd/system COMPONENT runtime)
    install(FILES ${CMAKE_SOURCE_DIR}/tools/agent/zorwex-agent.sysusers
            DESTINATION lib/sysusers.d RENAME zorwex-agent.conf COMPONENT runtime)
    # The private MIB, where net-snmp's tools look for MIB files.
    zorwex_release_text(${CMAKE_SOURCE_DIR}/docs/mibs/ZORWEX-UPS-MIB.txt share/snmp/mibs
                        ZORWEX-UPS-MIB.txt)
  endif()
  # Debian keeps the licence terms under this name.
  set(ZORWEX_LICENSE_NAME copyright)
endif()
if(WIN32)
  # The repository's README speaks of the source tree, the Linux package and
  # its simulator: the zip carries one written for the host's machine.
  configure_file(${CMAKE_SOURCE_DIR}/docs/windows/README.txt ${ZORWEX_RELEASE_DIR}/README.txt @ONLY)
  zorwex_release_text(${ZORWEX_RELEASE_DIR}/README.txt ${ZORWEX_INSTALL_DOCDIR} README.txt)
else()
  zorwex_release_text(${CMAKE_SOURCE_DIR}/README.md ${ZORWEX_INSTALL_DOCDIR} README.md)
  # The chapters the README links to, where its links find them. The
  # developers' pages (developing, performance, reliability) stay in the
  # source tree, and no shipped text links to them.
  foreach(chapter commissioning windows settings tuning monitoring ups-model snmp database trace
                  host-contract deviations releases)
    zorwex_release_text(${CMAKE_SOURCE_DIR}/docs/${chapter}.md ${ZORWEX_INSTALL_DOCDIR}/docs
                        ${chapter}.md)
  endforeach()
endif()
zorwex_release_text(${CMAKE_SOURCE_DIR}/CHANGELOG.md ${ZORWEX_INSTALL_DOCDIR} CHANGELOG.md)
zorwex_release_text(${CMAKE_SOURCE_DIR}/LICENSE ${ZORWEX_INSTALL_DOCDIR} ${ZORWEX_LICENSE_NAME})
install(FILES ${CMAKE_SOURCE_DIR}/docs/dialog.png DESTINATION ${ZORWEX_INSTALL_DOCDIR}/docs
        COMPONENT runtime)

# Manual pages, with the version, compressed as Debian has them.
if(NOT WIN32)
  foreach(tool zorwex-host zorwex-points zorwex-upssim zorwex-trace zorwex-scan zorwex-agent)
    set(page ${CMAKE_SOURCE_DIR}/docs/man/${tool}.1)
    if(NOT EXISTS ${page})
      continue()
    endif()
    set(VERSION ${PROJECT_VERSION})
    configure_file(${page} ${ZORWEX_RELEASE_DIR}/man/${tool}.1 @ONLY)
    set(out ${ZORWEX_RELEASE_DIR}/man/${tool}.1.gz)
    add_custom_command(OUTPUT ${out}
      COMMAND gzip -9nf -k ${ZORWEX_RELEASE_DIR}/man/${tool}.1
      DEPENDS ${ZORWEX_RELEASE_DIR}/man/${tool}.1
      VERBATIM)
    list(APPEND ZORWEX_RELEASE_OUTPUTS ${out})
    install(FILES ${out} DESTINATION ${ZORWEX_INSTALL_MANDIR}/man1 COMPONENT runtime)
  endforeach()
  zorwex_release_text(${CMAKE_SOURCE_DIR}/tools/upssim/README.md ${ZORWEX_INSTALL_DOCDIR}
                      upssim.md)
endif()
add_custom_target(zorwex_release ALL DEPENDS ${ZORWEX_RELEASE_OUTPUTS})

# Packages: cpack in a build tree, or ./run dist for both.
set(CPACK_PACKAGE_NAME zorwex)
set(CPACK_PACKAGE_VENDOR "ZORWEX developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "serial driver for modular UPS cabinets, with its tools")
set(ZORWEX_PACKAGE_CONTACT "ZORWEX developers <zorwex@example.invalid>" CACHE STRING
    "Maintainer named in the Debian package")
set(CPACK_PACKAGE_CONTACT ${ZORWEX_PACKAGE_CONTACT})
set(CPACK_COMPONENTS_ALL runtime debug)
set(CPACK_STRIP_FILES OFF) # stripped above, with the debug files kept
if(NOT DEFINED CPACK_PACKAGE_DIRECTORY)
  set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
endif()
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
  # Both archives unpack into one folder, so that the debug files land
  # beside the files they belong to.
  set(CPACK_PACKAGING_INSTALL_PREFIX /zorwex-${PROJECT_VERSION}-win32)
  set(CPACK_ARCHIVE_RUNTIME_FILE_NAME zorwex-${PROJECT_VERSION}-win32)
  set(CPACK_ARCHIVE_DEBUG_FILE_NAME zorwex-${PROJECT_VERSION}-win32-debug)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME zorwex)
  set(CPACK_DEBIAN_DEBUG_PACKAGE_NAME zorwex-dbg)
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION misc)
  set(CPACK_DEBIAN_DEBUG_PACKAGE_SECTION debug)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_SHLIBDEPS ON)
  # What the commissioning chapter uses: the driver manager and its tools,
  # and SQLite for a configuration database of the site's own.
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_RECOMMENDS "unixodbc, odbcinst, libsqliteodbc, sqlite3")
  # The monitor that shuts servers down on battery, through the agent.
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_SUGGESTS "nut-client, snmpd")
  set(CPACK_DEBIAN_DEBUG_PACKAGE_DEPENDS "zorwex (= ${PROJECT_VERSION})")
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${CMAKE_SOURCE_DIR}/tools/agent/postinst)
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_STRICT_PERMISSION ON)
  # CPack puts the summary line first and indents the rest.
  set(CPACK_DEBIAN_RUNTIME_DESCRIPTION
      "ZORWEX.so is the device driver that a host monitoring platform loads to
supervise modular UPS cabinets over serial lines. The package adds the host
stand-in zorwex-host, the point-table command zorwex-points, the line
scanner zorwex-scan, the UPS simulator zorwex-upssim, the monitoring service
zorwex-agent (Prometheus metrics, JSON and a status page), the schema,
example templates and configuration.")
  set(CPACK_DEBIAN_DEBUG_DESCRIPTION
      "Debug information for the package zorwex: the driver and the tools,
found by build id.")
endif()
include(CPack)
