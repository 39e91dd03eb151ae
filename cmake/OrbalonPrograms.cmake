# The wx programs. Their adapters are the gui libraries of each folder (see the folders'
# CMakeLists.txt); the file holding wxIMPLEMENT_APP is each program's main.cpp, kept out of
# the libraries so that GUI tests link the same adapters with an application of their own.
# The initial data folder beside the programs (the first run copies it).
add_subdirectory(${CMAKE_SOURCE_DIR}/initial_data ${CMAKE_BINARY_DIR}/initial_data)

if(NOT ORB_BUILD_GUI)
  return()
endif()

if(EXISTS ${CMAKE_SOURCE_DIR}/app/gui/main.cpp)
  add_executable(orbalon ${CMAKE_SOURCE_DIR}/app/gui/main.cpp)
  orb_warnings(orbalon)
  # The simulators attach what the user asks for at the start (platform/SimulatedDevices.h);
  # the program's libraries do not link them.
  target_link_libraries(orbalon PRIVATE orb_app_gui orb_sim)
  # The scanner library opens its simulated scanners' module when the user asks for one.
  add_dependencies(orbalon trennic_sim)
endif()

if(EXISTS ${CMAKE_SOURCE_DIR}/scheduler/gui/main.cpp)
  add_executable(plovis ${CMAKE_SOURCE_DIR}/scheduler/gui/main.cpp)
  orb_warnings(plovis)
  target_link_libraries(plovis PRIVATE orb_scheduler_gui)
  orb_no_install_rpath(plovis)
endif()

# What a user runs: the programs, the libraries they load, the language modules and the
# initial data folder, without any test or benchmark (scripts/run.sh builds this alone).
add_custom_target(programs)
foreach(t orbalon plovis trennic_lib trennic_sim imagemill_lib imagemill_pdf tintwell orb-kelvane-sim initial_data)
  if(TARGET ${t})
    add_dependencies(programs ${t})
  endif()
endforeach()
get_property(_orb_modules GLOBAL PROPERTY ORB_LANGUAGE_MODULES)
add_dependencies(programs ${_orb_modules})
if(TARGET lang_module_color_class)
  add_dependencies(programs lang_module_color_class)
endif()
