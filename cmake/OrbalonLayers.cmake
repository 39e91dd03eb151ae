# The link graph of our own targets, written for the layering check (scripts/check-layers.py):
# one line a target: name, type, its direct link libraries, its sources.
# Included last, when every folder has declared its targets and links.

function(orb_collect_targets dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub ${subdirs})
    orb_collect_targets(${sub} more)
    list(APPEND targets ${more})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

function(orb_write_layer_graph file)
  orb_collect_targets(${CMAKE_SOURCE_DIR} targets)
  set(lines "")
  foreach(t ${targets})
    get_target_property(type ${t} TYPE)
    if(NOT type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY|INTERFACE_LIBRARY|EXECUTABLE)$")
      continue()
    endif()
    if(type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(links ${t} INTERFACE_LINK_LIBRARIES)
      set(srcs "")
    else()
      get_target_property(links ${t} LINK_LIBRARIES)
      get_target_property(srcs ${t} SOURCES)
      # Objects of another target are that target's sources, not this one's.
      list(FILTER srcs EXCLUDE REGEX "^\\$<")
    endif()
    # A link chosen at the end of the link (orb_add_public_library) names what it stands for.
    get_target_property(named ${t} ORB_LAYER_LINKS)
    if(named)
      set(links ${named})
    endif()
    get_target_property(dir ${t} SOURCE_DIR)
    foreach(v links srcs)
      if(NOT ${v})
        set(${v} "")
      endif()
    endforeach()
    # Sources given relative to their folder are made whole, so the check needs no folder.
    set(whole "")
    foreach(s ${srcs})
      cmake_path(ABSOLUTE_PATH s BASE_DIRECTORY ${dir} OUTPUT_VARIABLE s)
      list(APPEND whole ${s})
    endforeach()
    string(APPEND lines "${t}\t${type}\t${dir}\t${links}\t${whole}\n")
  endforeach()
  file(WRITE ${file} "${lines}")
endfunction()

orb_write_layer_graph(${CMAKE_BINARY_DIR}/layers.tsv)
find_package(Python3 REQUIRED COMPONENTS Interpreter)
add_test(NAME Layers COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/scripts/check-layers.py
                             ${CMAKE_BINARY_DIR}/layers.tsv ${CMAKE_SOURCE_DIR})
add_test(NAME LayersCheckFindsFaults COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/scripts/check-layers.py --self-test)
# Each folder rule refuses a file planted into the tree with the include it forbids.
add_test(NAME LayersRefusePlantedIncludes COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/scripts/check-layers.py
                                                  --plants ${CMAKE_BINARY_DIR}/layers.tsv ${CMAKE_SOURCE_DIR})
# No two units (a header with its source) depend on each other both ways, by includes or by
# what a source defines for another's header; the scanner library is left out.
add_test(NAME IncludeCycles COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/scripts/check-include-cycles.py
                                    ${CMAKE_SOURCE_DIR} --objects ${CMAKE_BINARY_DIR})
add_test(NAME IncludeCyclesCheckFindsCycles
         COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/scripts/check-include-cycles.py --self-test)
# Its self-test compiles two small sources, with the compiler of the build.
set_tests_properties(IncludeCyclesCheckFindsCycles PROPERTIES ENVIRONMENT "CXX=${CMAKE_CXX_COMPILER}")
