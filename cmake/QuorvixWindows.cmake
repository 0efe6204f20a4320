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
  "usbfs emulated by umockdev, which is Linux only:
    test_usbfs_backend test_usbfs_camera"
  "no Python module on Windows:
    test_py_module test_py_arguments test_py_device test_py_capture test_py_no_leak
    test_py_multi_board test_py_lifetime test_py_stub (and each one's _system variant)
    test_py_example_mono test_py_example_jpeg test_py_numpy_example test_gst_opencv_example"
  "no GStreamer element on Windows (GStreamer is not among the cross-built dependencies):
    test_gst_element test_gst_inspect test_gst_launch_default test_gst_launch_gray8
    test_gst_launch_gray16 test_gst_launch_rgb565 test_gst_launch_yuyv test_gst_launch_jpeg
    test_gst_launch_raw_double test_gst_launch_mono_double test_gst_launch_full_profile
    test_gst_launch_jpegdec test_gst_launch_png16 test_gst_loopback"
  "no quorvix command on Windows (libpng and libyuv are not among the cross-built dependencies):
    test_quorvix_tool quorvix_tool_runs quorvix_tool_help"
  "installs, then builds consumers with the build machine's pkg-config, CMake and Python:
    test_install")
list(JOIN skipped "\n" skipped)
file(WRITE ${CMAKE_BINARY_DIR}/skipped-tests.txt "${skipped}\n")
