# The release packages: built with cpack from this tree, checked, installed
# where nothing else is, and run. Not for the sanitizer tree, whose binaries
# are not what ships.
if(ZORWEX_SANITIZE)
  return()
endif()
if(NOT WIN32)
  add_test(NAME package_deb
    COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/deb_test.sh ${CMAKE_BINARY_DIR})
  set_tests_properties(package_deb PROPERTIES TIMEOUT 300)
endif()
