# The layers, bottom to top, and the layers each one may use; the product
# build, the fuzz build and the include-direction test take the order from
# here, and a layer's files from <layer>/sources.cmake.
#
#                  driver/
#                 /       \
#       acquisition/     pointgen/
#             |              |
#          serial/         odbc/
#                 \       /
#                 platform/
#
# driver/ also uses serial/, odbc/ and platform/ directly; a layer may use
# whatever lies below the layers it uses.
set(ZORWEX_LAYERS platform odbc serial acquisition pointgen driver)
set(ZORWEX_LAYER_USES_platform)
set(ZORWEX_LAYER_USES_odbc platform)
set(ZORWEX_LAYER_USES_serial platform)
set(ZORWEX_LAYER_USES_acquisition serial platform)
set(ZORWEX_LAYER_USES_pointgen odbc platform)
set(ZORWEX_LAYER_USES_driver acquisition pointgen serial odbc platform)

get_filename_component(ZORWEX_LAYERS_ROOT ${CMAKE_CURRENT_LIST_DIR}/.. ABSOLUTE)

# One list of a layer's files, relative to the repository root, without the
# files of the other operating system (drop_suffix: posix or win32). list is
# the name's ending in sources.cmake: SOURCES, or another list it defines.
function(zorwex_layer_files out layer list drop_suffix)
  string(TOUPPER ${layer} upper)
  include(${ZORWEX_LAYERS_ROOT}/${layer}/sources.cmake)
  set(result)
  foreach(f ${ZORWEX_${upper}_${list}})
    if(NOT f MATCHES "_${drop_suffix}\\.cpp$")
      list(APPEND result ${layer}/${f})
    endif()
  endforeach()
  set(${out} ${result} PARENT_SCOPE)
endfunction()

# "layer:used,used" for every layer, for the include-direction check.
function(zorwex_layer_graph out)
  set(result)
  foreach(layer ${ZORWEX_LAYERS})
    string(REPLACE ";" "," uses "${ZORWEX_LAYER_USES_${layer}}")
    list(APPEND result "${layer}:${uses}")
  endforeach()
  set(${out} ${result} PARENT_SCOPE)
endfunction()
