# Point-table generation: the GBK fixtures and the dialog test under a display.

# The fixture scripts are UTF-8 in the tree; the database holds GBK, as the
# host's does.
set(ZORWEX_FIXTURE_OUT ${CMAKE_BINARY_DIR}/fixtures)
set(ZORWEX_GBK_FIXTURES)
foreach(name points_schema templates)
  set(src ${CMAKE_CURRENT_SOURCE_DIR}/fixtures/${name}.sql)
  set(out ${ZORWEX_FIXTURE_OUT}/${name}.gbk.sql)
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${ZORWEX_FIXTURE_OUT}
    COMMAND iconv -f UTF-8 -t GBK ${src} -o ${out}
    DEPENDS ${src} VERBATIM)
  list(APPEND ZORWEX_GBK_FIXTURES ${out})
endforeach()
add_custom_target(zorwex_point_fixtures ALL DEPENDS ${ZORWEX_GBK_FIXTURES})
add_dependencies(zorwex_unit_tests zorwex_point_fixtures)
add_dependencies(zorwex_contract_tests zorwex_point_fixtures)

# The parameter dialog needs a window system: the Windows contract tests run
# once more under a private X server, with only the dialog tests selected.
if(WIN32)
  find_program(XVFB_PROGRAM Xvfb)
  if(XVFB_PROGRAM)
    add_test(NAME dialog
      COMMAND ${ZORWEX_WINE_SLOT} bash ${CMAKE_CURRENT_SOURCE_DIR}/with_xvfb.sh ${CMAKE_CROSSCOMPILING_EMULATOR}
              $<TARGET_FILE:zorwex_contract_tests> --gtest_color=no --gtest_filter=Dialog*:DisplayNotifyUnload*)
    zorwex_odbc_env(odbc dialog "MODULE MDB")
    set_tests_properties(dialog PROPERTIES
      ENVIRONMENT "${ZORWEX_CONTRACT_ENV};ZORWEX_FIXTURE_DIR=${ZORWEX_FIXTURE_OUT};${odbc}"
      RESOURCE_LOCK "${ZORWEX_ODBC_DIR}/dialog.db" ${ZORWEX_WINE_TEST}
      WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
      TIMEOUT 180)
  endif()
endif()
