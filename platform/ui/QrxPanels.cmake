# qrx_add_panel_headers(<target> <file.uir>... [COPY_TO_BIN])
# Generates <file>.h for each panel file into the build tree (with uirgen) and
# puts that folder on <target>'s include path; a missing <target> is made an
# INTERFACE library. COPY_TO_BIN also copies the files beside the program,
# where LoadPanel finds them by their bare names.
function(qrx_add_panel_headers target)
  cmake_parse_arguments(P "COPY_TO_BIN" "" "" ${ARGN})
  set(gen_dir ${CMAKE_CURRENT_BINARY_DIR}/${target}_headers)
  file(MAKE_DIRECTORY ${gen_dir})
  set(outputs)
  foreach(uir IN LISTS P_UNPARSED_ARGUMENTS)
    get_filename_component(abs ${uir} ABSOLUTE)
    get_filename_component(name_we ${uir} NAME_WE)
    get_filename_component(name ${uir} NAME)
    add_custom_command(
      OUTPUT ${gen_dir}/${name_we}.h
      COMMAND uirgen ${abs} ${gen_dir}/${name_we}.h
      DEPENDS uirgen ${abs}
      COMMENT "Panel constants ${name_we}.h"
      VERBATIM)
    list(APPEND outputs ${gen_dir}/${name_we}.h)
    if(P_COPY_TO_BIN)
      add_custom_command(
        OUTPUT ${QRX_BIN_DIR}/${name}
        COMMAND ${CMAKE_COMMAND} -E copy_if_different ${abs} ${QRX_BIN_DIR}/${name}
        DEPENDS ${abs}
        VERBATIM)
      list(APPEND outputs ${QRX_BIN_DIR}/${name})
    endif()
  endforeach()
  add_custom_target(${target}_gen ALL DEPENDS ${outputs})
  if(NOT TARGET ${target})
    add_library(${target} INTERFACE)
  endif()
  get_target_property(kind ${target} TYPE)
  if(kind STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${target} INTERFACE ${gen_dir})
    target_link_libraries(${target} INTERFACE platform_ui)
  else()
    target_include_directories(${target} PRIVATE ${gen_dir})
  endif()
  add_dependencies(${target} ${target}_gen)
endfunction()
