# Cross build for 64-bit ARM Linux with Debian's cross compiler and the multi-arch arm64
# development packages (dpkg --add-architecture arm64). Tests run under qemu-aarch64.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(QUORVIX_ARM64_TRIPLET aarch64-linux-gnu)

set(CMAKE_C_COMPILER ${QUORVIX_ARM64_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${QUORVIX_ARM64_TRIPLET}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${QUORVIX_ARM64_TRIPLET})

# Headers are shared between architectures in /usr/include; libraries, CMake package
# files and pkg-config files come from the arm64 folders only.
set(CMAKE_FIND_ROOT_PATH /usr/${QUORVIX_ARM64_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${QUORVIX_ARM64_TRIPLET}/pkgconfig:/usr/share/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")

# Programs run with the multi-arch arm64 C library (/lib/ld-linux-aarch64.so.1 and
# /usr/lib/aarch64-linux-gnu), the one the arm64 packages were built against. Not with
# -L /usr/aarch64-linux-gnu: the cross compiler's own copy of the C library may be of
# another Debian revision, and its loader with the other's libc hangs in pthread_create.
find_program(QUORVIX_QEMU qemu-aarch64)
if(QUORVIX_QEMU)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${QUORVIX_QEMU})
endif()
