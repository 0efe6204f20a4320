# Cross build for 64-bit Windows with Debian's MinGW-w64, posix thread model (std::thread,
# std::mutex and thread_local need it). Tests run under Wine as the cross-compiling emulator.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(QUORVIX_MINGW_TRIPLET x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${QUORVIX_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QUORVIX_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${QUORVIX_MINGW_TRIPLET}-windres)
set(CMAKE_AR ${QUORVIX_MINGW_TRIPLET}-ar)
set(CMAKE_RANLIB ${QUORVIX_MINGW_TRIPLET}-ranlib)

# Libraries and headers come from the MinGW sysroot and the cross-built dependencies only;
# programs (pkg-config, objdump) from the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${QUORVIX_MINGW_TRIPLET} ${QUORVIX_WINDOWS_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES QUORVIX_WINDOWS_DEPS)

# The C++ and winpthread runtimes go into each binary, so the DLLs and programs run
# without MinGW's runtime DLLs beside them.
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
set(CMAKE_SHARED_LINKER_FLAGS_INIT -static)

find_program(QUORVIX_WINE NAMES wine64 PATHS /usr/lib/wine NO_DEFAULT_PATH)
if(QUORVIX_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${QUORVIX_WINE})
endif()
