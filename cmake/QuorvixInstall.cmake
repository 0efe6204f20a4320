# What `cmake --install` puts in place: the library with its soname, the public header,
# pkg-config and CMake package files, the quorvix tool with the virtual boards it attaches,
# the example profiles and the udev rule. The Python modules' rules live beside them in
# python/.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set_target_properties(quorvix PROPERTIES VERSION ${PROJECT_VERSION}.0 SOVERSION ${PROJECT_VERSION_MAJOR})
target_include_directories(quorvix INTERFACE $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
install(TARGETS quorvix EXPORT QuorvixTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES capi/quorvix.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/quorvix)

configure_file(cmake/install/quorvix.pc.in ${CMAKE_BINARY_DIR}/quorvix.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/quorvix.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

set(QUORVIX_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Quorvix)
install(EXPORT QuorvixTargets NAMESPACE Quorvix:: DESTINATION ${QUORVIX_CMAKE_DIR})
configure_package_config_file(cmake/install/QuorvixConfig.cmake.in
  ${CMAKE_BINARY_DIR}/QuorvixConfig.cmake INSTALL_DESTINATION ${QUORVIX_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/QuorvixConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/QuorvixConfig.cmake ${CMAKE_BINARY_DIR}/QuorvixConfigVersion.cmake
        DESTINATION ${QUORVIX_CMAKE_DIR})

# The virtual boards: the tool's --sim and QuorvixSim need them; their header lets
# programs test themselves without hardware.
if(TARGET quorvix_sim)
  set_target_properties(quorvix_sim PROPERTIES VERSION ${PROJECT_VERSION}.0 SOVERSION ${PROJECT_VERSION_MAJOR}
                        INSTALL_RPATH "$ORIGIN")
  install(TARGETS quorvix_sim LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
  install(FILES sim/quorvix_sim.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/quorvix)
endif()
if(TARGET quorvix_tool)
  set_target_properties(quorvix_tool PROPERTIES INSTALL_RPATH "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")
  install(TARGETS quorvix_tool RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

install(DIRECTORY profiles/ DESTINATION ${CMAKE_INSTALL_DATADIR}/quorvix/profiles)
install(FILES udev/60-quorvix.rules DESTINATION lib/udev/rules.d)
