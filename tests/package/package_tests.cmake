# The release packages: built with cpack from this tree, checked, installed
# where nothing else is, and run; the programs' command-line conventions; the
# manual's commissioning chapters. Not for the sanitizer trees, whose binaries
# are not what ships.
if(ZORWEX_SANITIZE OR ZORWEX_TSAN)
  return()
endif()
if(WIN32)
  # Under Wine with the Linux tree's simulator (build/win32 -> build/linux).
  add_test(NAME package_zip
    COMMAND ${ZORWEX_WINE_SLOT} bash ${CMAKE_CURRENT_LIST_DIR}/zip_test.sh ${CMAKE_BINARY_DIR}
            ${ZORWEX_LINUX_UPSSIM} ${CMAKE_SOURCE_DIR})
  set_tests_properties(package_zip PROPERTIES TIMEOUT 300 SKIP_RETURN_CODE 77
                       ${ZORWEX_WINE_TEST})
  return()
endif()

add_test(NAME package_deb
  COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/deb_test.sh ${CMAKE_BINARY_DIR})
set_tests_properties(package_deb PROPERTIES TIMEOUT 300)

set(cli_programs $<TARGET_FILE:zorwex-host> $<TARGET_FILE:zorwex-points>
                 $<TARGET_FILE:zorwex-upssim>)
foreach(tool zorwex-trace zorwex-scan zorwex-agent)
  if(TARGET ${tool})
    list(APPEND cli_programs $<TARGET_FILE:${tool}>)
  endif()
endforeach()
add_test(NAME tool_conventions
  COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/cli_test.sh ${CMAKE_SOURCE_DIR}/docs/man ${cli_programs})

if(TARGET zorwex-trace)
  add_test(NAME tool_option_forms
    COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/option_forms_test.sh $<TARGET_FILE:zorwex-upssim>
            $<TARGET_FILE:zorwex-trace>)
  set_tests_properties(tool_option_forms PROPERTIES TIMEOUT 300)
endif()

# Run as written on a scratch copy of the machine; it needs the Windows tree
# beside this one for the zip (build/linux -> build/win32).
string(REGEX REPLACE "linux$" "win32" commissioning_win_tree ${CMAKE_BINARY_DIR})
add_test(NAME commissioning_chapter
  COMMAND bash ${CMAKE_SOURCE_DIR}/tests/commissioning/commissioning_test.sh ${CMAKE_BINARY_DIR}
          ${commissioning_win_tree} ${CMAKE_SOURCE_DIR})
set_tests_properties(commissioning_chapter PROPERTIES TIMEOUT 900 SKIP_RETURN_CODE 77)
