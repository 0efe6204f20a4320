# quorvix.dll: exports exactly the names in capi/exports.txt, through a module-definition
# file made from that list at configure time; libquorvix.dll.a is its import library.
file(STRINGS ${CMAKE_SOURCE_DIR}/capi/exports.txt quorvix_exports REGEX "^[A-Za-z_]")
list(JOIN quorvix_exports "\n  " quorvix_exports)
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/quorvix.def
     CONTENT "LIBRARY quorvix.dll\nEXPORTS\n  ${quorvix_exports}\n" @ONLY)
set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${CMAKE_SOURCE_DIR}/capi/exports.txt)
target_sources(quorvix PRIVATE ${CMAKE_BINARY_DIR}/quorvix.def)
set_target_properties(quorvix PROPERTIES PREFIX "")

# Programs under Wine find the DLLs of this build (quorvix.dll, quorvix_sim.dll) through
# WINEPATH, which the wrapper sets before it starts wine64.
if(CMAKE_CROSSCOMPILING AND QUORVIX_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_SOURCE_DIR}/cmake/wine-run.sh ${QUORVIX_WINE}
      ${CMAKE_BINARY_DIR} ${CMAKE_BINARY_DIR}/sim)
endif()

# nlohmann/json is header-only: its headers from the dependency folder, without the build
# machine's package file (which would put /usr/include on the cross compiler's path).
set(json_config ${CMAKE_BINARY_DIR}/windows-packages/nlohmann_json)
file(WRITE ${json_config}/nlohmann_jsonConfig.cmake
  "if(NOT TARGET nlohmann_json::nlohmann_json)\n"
  "  add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)\n"
  "  set_target_properties(nlohmann_json::nlohmann_json PROPERTIES\n"
  "    INTERFACE_INCLUDE_DIRECTORIES ${QUORVIX_WINDOWS_DEPS}/include)\n"
  "endif()\n")
file(WRITE ${json_config}/nlohmann_jsonConfigVersion.cmake
  "set(PACKAGE_VERSION 3)\nset(PACKAGE_VERSION_COMPATIBLE TRUE)\n")
set(nlohmann_json_DIR ${json_config} CACHE PATH "" FORCE)

# Tests of the Linux build that this one leaves out, by name and why; ./run test-windows
# prints the list.
set(skipped
  "test_usbfs_backend test_usbfs_camera: usbfs emulated by umockdev, which is Linux only"
  "test_py_* test_py_example_* test_py_numpy_example: no Python module on Windows"
  "test_gst_*: no GStreamer element on Windows (GStreamer is not among the cross-built dependencies)"
  "test_quorvix_tool quorvix_tool_runs quorvix_tool_help: no quorvix command on Windows (libpng and libyuv are not cross-built)"
  "test_install: installs and builds consumers with pkg-config, CMake and Python on the build machine"
  "test_soak_short test_soak_slow_pace: quorvix_soak reads its memory and CPU use through /proc and getrusage")
list(JOIN skipped "\n" skipped)
file(WRITE ${CMAKE_BINARY_DIR}/skipped-tests.txt "${skipped}\n")
