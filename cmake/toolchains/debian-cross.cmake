# Shared part of the cross toolchain files: Debian's cross compiler and binutils for
# RIL_DOVIX_CROSS_TRIPLE, its sysroot under /usr/<triple>, and qemu-user (RIL_DOVIX_CROSS_QEMU),
# where installed, to run test programs, test discovery included. Included by the per-target files
# beside it.
set(CMAKE_SYSTEM_NAME Linux)

set(_triple ${RIL_DOVIX_CROSS_TRIPLE})
set(CMAKE_C_COMPILER ${_triple}-gcc)
set(CMAKE_CXX_COMPILER ${_triple}-g++)
# The target's binutils, so that tests inspecting the library's symbols read the right format.
find_program(CMAKE_NM NAMES ${_triple}-nm REQUIRED)
find_program(CMAKE_OBJDUMP NAMES ${_triple}-objdump)
find_program(CMAKE_READELF NAMES ${_triple}-readelf)

# Only the tests need it (tests/CMakeLists.txt stops without it); the library builds without.
find_program(_qemu NAMES ${RIL_DOVIX_CROSS_QEMU} ${RIL_DOVIX_CROSS_QEMU}-static)
if(_qemu)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${_qemu} -L /usr/${_triple})
endif()

set(CMAKE_FIND_ROOT_PATH /usr/${_triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The host's GoogleTest is built for the host; build it from Debian's sources instead.
set(RIL_DOVIX_GTEST_FROM_SOURCE /usr/src/googletest CACHE PATH "GoogleTest source tree")
