# Against real database servers: each test starts a private MariaDB or
# PostgreSQL instance through tests/servers/with_server.sh and stops it at
# its end. The Linux build runs the ODBC layer, the database helpers, the
# loader and the generator against both, and the demo (loader, generator
# and polling with the simulator) on each; the Windows build runs the demo
# with the DLL under Wine against PostgreSQL through the 32-bit driver.
if(NOT WIN32)
  file(GLOB SERVER_TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/servers/*.cpp)
  zorwex_executable(zorwex_server_tests ${SERVER_TEST_SOURCES})
  target_link_libraries(zorwex_server_tests PRIVATE zorwex_driver GTest::gtest_main)
  target_include_directories(zorwex_server_tests PRIVATE ${CMAKE_SOURCE_DIR})
  target_compile_definitions(zorwex_server_tests PRIVATE
    ZORWEX_TEST_SOURCE_DIR="${CMAKE_CURRENT_SOURCE_DIR}"
    ZORWEX_TEST_BINARY_DIR="${CMAKE_BINARY_DIR}")
  add_dependencies(zorwex_server_tests zorwex_point_fixtures msgbox)
  set(ZORWEX_SERVER_TEST_ENV)
  if(ZORWEX_SANITIZE)
    set(ZORWEX_SERVER_TEST_ENV "LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_SOURCE_DIR}/servers/lsan.supp")
  endif()
  foreach(kind mariadb postgresql)
    add_test(NAME server_${kind}
      COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/servers/with_server.sh ${kind}
              $<TARGET_FILE:zorwex_server_tests> --gtest_color=no)
    set_tests_properties(server_${kind} PROPERTIES TIMEOUT 300 ENVIRONMENT "${ZORWEX_SERVER_TEST_ENV}")
    add_test(NAME demo_${kind} COMMAND bash ${CMAKE_SOURCE_DIR}/tools/demo/demo.sh --db ${kind})
    set_tests_properties(demo_${kind} PROPERTIES TIMEOUT 300
      ENVIRONMENT "ZORWEX_LINUX_BUILD=${CMAKE_BINARY_DIR};${ZORWEX_SERVER_TEST_ENV}")
  endforeach()
  # zorwex-host on a data source that opens only with the driver's
  # credential (the script sits beside the tool).
  add_test(NAME host_postgresql
    COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/servers/with_server.sh postgresql
            bash ${CMAKE_SOURCE_DIR}/tools/host/host_server_test.sh $<TARGET_FILE:zorwex-host>
            $<TARGET_FILE:zorwex-points> ${CMAKE_BINARY_DIR}/tools/upssim/zorwex-upssim
            ${CMAKE_SOURCE_DIR})
  set_tests_properties(host_postgresql PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 300
    ENVIRONMENT "${ZORWEX_SERVER_TEST_ENV}")
else()
  add_test(NAME demo_postgresql
    COMMAND bash ${CMAKE_SOURCE_DIR}/tools/demo/demo.sh --win32 --db postgresql)
  set_tests_properties(demo_postgresql PROPERTIES TIMEOUT 300 ENVIRONMENT
    "ZORWEX_WIN32_BUILD=${CMAKE_BINARY_DIR};ZORWEX_LINUX_BUILD=${ZORWEX_LINUX_TREE}")
endif()
