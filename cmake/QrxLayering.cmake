# The subsystems' order: each links only those below it, and every program
# gets the hooks of the highest subsystem it links registered at start-up.

# Lowest first. The platform, the panels and the two shared libraries lie
# below them all.
set(QRX_SUBSYSTEMS core hardware measure script steps libraries steps_uut steps_measure shell)
# The registration function that fills the hooks a subsystem and those below
# it serve to the subsystems below them.
set(QRX_HOOKS_hardware RegisterHardwareHooks)
set(QRX_HOOKS_measure RegisterMeasureHooks)
set(QRX_HOOKS_script RegisterScriptHooks)
set(QRX_HOOKS_steps RegisterStepsHooks)
set(QRX_HOOKS_libraries RegisterLibrariesHooks)
set(QRX_HOOKS_steps_uut RegisterStepsUutHooks)
set(QRX_HOOKS_steps_measure RegisterStepsMeasureHooks)
set(QRX_HOOKS_shell RegisterShellHooks)


# qrx_add_subsystem_archive(<name> <sources...>)
# A subsystem whose sources register themselves as the program loads (the
# step types): its objects are the static library <name>_archive (the file
# lib<name>.a), which every target linking <name> links whole, so that no
# registering object is left out for want of a call into it. Its usage
# requirements go on <name>_archive.
function(qrx_add_subsystem_archive name)
  add_library(${name}_archive STATIC ${ARGN})
  set_target_properties(${name}_archive PROPERTIES OUTPUT_NAME ${name})
  add_library(${name} INTERFACE)
  target_link_libraries(${name} INTERFACE "$<LINK_LIBRARY:WHOLE_ARCHIVE,${name}_archive>")
endfunction()

# The rank of a target in the order: -1 for one that is no subsystem.
function(qrx_subsystem_rank target out)
  list(FIND QRX_SUBSYSTEMS "${target}" rank)
  set(${out} ${rank} PARENT_SCOPE)
endfunction()

# Every target a target links, directly or through others.
function(qrx_linked_targets target out)
  set(seen "")
  set(todo ${target})
  while(todo)
    list(POP_FRONT todo t)
    if(NOT TARGET ${t})
      continue()
    endif()
    get_target_property(libs ${t} LINK_LIBRARIES)
    get_target_property(ilibs ${t} INTERFACE_LINK_LIBRARIES)
    # A library linked with a feature ($<LINK_LIBRARY:WHOLE_ARCHIVE,x>) is x.
    set(items "")
    foreach(l IN LISTS libs ilibs)
      if(l MATCHES "^\\$<LINK_LIBRARY:[^,>]+,(.+)>$")
        string(REPLACE "," ";" l "${CMAKE_MATCH_1}")
      endif()
      list(APPEND items ${l})
    endforeach()
    foreach(l IN LISTS items)
      if(l AND NOT l MATCHES "-NOTFOUND$" AND TARGET ${l})
        list(FIND seen ${l} at)
        if(at EQUAL -1)
          list(APPEND seen ${l})
          list(APPEND todo ${l})
        endif()
      endif()
    endforeach()
  endwhile()
  set(${out} ${seen} PARENT_SCOPE)
endfunction()

# Fails the configuration when a subsystem links one at or above its rank.
function(qrx_check_layering)
  set(faults "")
  foreach(sub IN LISTS QRX_SUBSYSTEMS)
    if(NOT TARGET ${sub})
      continue()
    endif()
    qrx_subsystem_rank(${sub} rank)
    qrx_linked_targets(${sub} linked)
    foreach(l IN LISTS linked)
      qrx_subsystem_rank(${l} lrank)
      if(lrank GREATER_EQUAL rank)
        list(APPEND faults "${sub} links ${l}")
      endif()
    endforeach()
  endforeach()
  if(faults)
    list(JOIN faults "\n  " text)
    message(FATAL_ERROR "Subsystems link subsystems above them (order: ${QRX_SUBSYSTEMS}):\n  ${text}")
  endif()
endfunction()

# Each program that links a subsystem with hooks calls the registration of
# the highest one before main, as the program's start-up does; a program
# that reaches no hook (target property QRX_NO_HOOKS) is left as it is, so
# that it links only the code it calls.
function(qrx_register_hooks_of_programs dir)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(t IN LISTS targets)
    get_target_property(type ${t} TYPE)
    get_target_property(no_hooks ${t} QRX_NO_HOOKS)
    if(NOT type STREQUAL "EXECUTABLE" OR no_hooks)
      continue()
    endif()
    qrx_linked_targets(${t} linked)
    set(best -1)
    foreach(l IN LISTS linked)
      qrx_subsystem_rank(${l} r)
      if(r GREATER best AND DEFINED QRX_HOOKS_${l})
        set(best ${r})
        set(fn ${QRX_HOOKS_${l}})
      endif()
    endforeach()
    if(best GREATER -1)
      set(src ${CMAKE_BINARY_DIR}/hooks/${t}_hooks.cpp)
      file(CONFIGURE OUTPUT ${src} CONTENT
"// Generated: the hooks of the subsystems this program links.
void ${fn}();
namespace {
const int registered = (${fn}(), 0);
}
")
      target_sources(${t} PRIVATE ${src})
    endif()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(d IN LISTS subdirs)
    qrx_register_hooks_of_programs(${d})
  endforeach()
endfunction()
