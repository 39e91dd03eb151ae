# What `cmake --install` puts where (GNUInstallDirs; DESTDIR and --prefix work as usual), by
# component (`--component`; all of them without):
#   Runtime
#     bin/                    orbalon, plovis
#     <lib>/                  libtrennic.so.1, libimagemill.so.1, libtintwell.so.1
#     <lib>/orbalon/          libimagemill_pdf.so, the module libimagemill opens for PDF
#     share/orbalon/          language modules, help, the initial data folder
#     share/applications/, share/icons/   the desktop entries and icons of orbalon and plovis
#   Development
#     <lib>/                  the development links libtrennic.so, libimagemill.so, libtintwell.so
#     <lib>/pkgconfig/        orbalon-trennic.pc, orbalon-imagemill.pc, orbalon-tintwell.pc
#     <lib>/cmake/Orbalon/    find_package(Orbalon COMPONENTS trennic imagemill tintwell)
#     include/orbalon/        the public headers
#   Simulators (for tests and demonstrations; a package may leave them out)
#     bin/                    orb-kelvane-sim
#     <lib>/orbalon/          libtrennic_sim.so, opened by libtrennic when ORB_SIM_SCANNER is set
include(CMakePackageConfigHelpers)

set(_orb_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/Orbalon)
set(_orb_pc_dir ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# Libraries of the public API, each as Orbalon::<component>.
set(_orb_components "")
foreach(pair trennic_lib:trennic imagemill_lib:imagemill tintwell:tintwell)
  string(REPLACE ":" ";" pair ${pair})
  list(GET pair 0 target)
  list(GET pair 1 component)
  if(NOT TARGET ${target})
    continue()
  endif()
  set_target_properties(${target} PROPERTIES EXPORT_NAME ${component})
  # The public headers are C++17 (imagemill.h is C as well).
  if(NOT component STREQUAL "imagemill")
    target_compile_features(${target} INTERFACE cxx_std_17)
  endif()
  install(TARGETS ${target} EXPORT OrbalonTargets
          LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} NAMELINK_COMPONENT Development)
  list(APPEND _orb_components ${component})
endforeach()
install(FILES ${CMAKE_SOURCE_DIR}/scanner_library/trennic.h ${CMAKE_SOURCE_DIR}/platform/imagemill/imagemill.h
              ${CMAKE_SOURCE_DIR}/color_control/TintwellInterface.h
        DESTINATION ${ORB_INSTALL_INCLUDEDIR} COMPONENT Development)

# The modules the libraries open from their module folder.
install(TARGETS imagemill_pdf LIBRARY DESTINATION ${ORB_INSTALL_MODULEDIR})
install(TARGETS trennic_sim LIBRARY DESTINATION ${ORB_INSTALL_MODULEDIR} COMPONENT Simulators)

# Programs, with what they read at run time.
foreach(t orbalon plovis)
  if(TARGET ${t})
    install(TARGETS ${t} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()
install(TARGETS orb-kelvane-sim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT Simulators)
get_property(_orb_data GLOBAL PROPERTY ORB_INSTALLED_DATA)
install(FILES ${_orb_data} DESTINATION ${ORB_INSTALL_DATADIR})
if(ORB_BUILD_GUI)
  foreach(program orbalon plovis)
    install(FILES ${CMAKE_SOURCE_DIR}/packaging/${program}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
    install(FILES ${CMAKE_SOURCE_DIR}/packaging/${program}.svg
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
  endforeach()
endif()

# Clients: a CMake package with imported targets, and a pkg-config file a library.
install(EXPORT OrbalonTargets NAMESPACE Orbalon:: DESTINATION ${_orb_cmake_dir} COMPONENT Development)
configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/OrbalonConfig.cmake.in
                              ${CMAKE_BINARY_DIR}/install/OrbalonConfig.cmake
                              INSTALL_DESTINATION ${_orb_cmake_dir})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/install/OrbalonConfigVersion.cmake
                                 VERSION ${ORB_LIBRARY_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/install/OrbalonConfig.cmake ${CMAKE_BINARY_DIR}/install/OrbalonConfigVersion.cmake
        DESTINATION ${_orb_cmake_dir} COMPONENT Development)

# The .pc files find the prefix from their own place, so that a moved tree still builds.
cmake_path(RELATIVE_PATH CMAKE_INSTALL_PREFIX BASE_DIRECTORY ${CMAKE_INSTALL_PREFIX}/${_orb_pc_dir}
           OUTPUT_VARIABLE ORB_PC_TO_PREFIX)
string(REGEX REPLACE "/$" "" ORB_PC_TO_PREFIX "${ORB_PC_TO_PREFIX}")
set(_orb_pc_descriptions
    "trennic|Command library for SCSI-family wide-format scanners (CTrennic, C++17)"
    "imagemill|Image files read and written row by row (IM_ calls, C)"
    "tintwell|Colour-classification control with its wx dialog (palettes by median cut, C++17)")
foreach(entry ${_orb_pc_descriptions})
  string(REPLACE "|" ";" entry "${entry}")
  list(GET entry 0 ORB_PC_LIBRARY)
  list(GET entry 1 ORB_PC_DESCRIPTION)
  set(ORB_PC_CFLAGS "")
  set(ORB_PC_LIBS "")
  if(ORB_PC_LIBRARY STREQUAL "tintwell")
    # Its dialog is a wx window of the host's application, in the one shared wx the library
    # links; wx ships no .pc file to require, so its flags are given here.
    set(flags "")
    foreach(dir ${wxWidgets_INCLUDE_DIRS})
      string(APPEND flags " -isystem ${dir}")
    endforeach()
    foreach(def ${wxWidgets_DEFINITIONS})
      string(APPEND flags " -D${def}")
    endforeach()
    foreach(flag ${wxWidgets_CXX_FLAGS})
      string(APPEND flags " ${flag}")
    endforeach()
    set(ORB_PC_CFLAGS "${flags}")
    foreach(lib ${wxWidgets_LIBRARIES})
      if(lib MATCHES "^-l(wx_gtk3u_core|wx_baseu)-" OR lib STREQUAL "-pthread")
        string(APPEND ORB_PC_LIBS " ${lib}")
      endif()
    endforeach()
  endif()
  configure_file(${CMAKE_SOURCE_DIR}/cmake/orbalon-library.pc.in
                 ${CMAKE_BINARY_DIR}/install/orbalon-${ORB_PC_LIBRARY}.pc @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/install/orbalon-${ORB_PC_LIBRARY}.pc DESTINATION ${_orb_pc_dir}
          COMPONENT Development)
endforeach()
