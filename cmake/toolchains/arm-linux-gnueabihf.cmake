# Cross build for 32-bit ARM Linux, hard-float (armhf), with g++-arm-linux-gnueabihf; tests run
# under qemu-arm.
set(CMAKE_SYSTEM_PROCESSOR arm)
set(RIL_DOVIX_CROSS_TRIPLE arm-linux-gnueabihf)
set(RIL_DOVIX_CROSS_QEMU qemu-arm)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)

# 64-bit time_t and file offsets, as on the 64-bit ABIs: the clock and the dump's writes behave
# the same past 2038 and on large files.
set(CMAKE_C_FLAGS_INIT "-D_TIME_BITS=64 -D_FILE_OFFSET_BITS=64")
set(CMAKE_CXX_FLAGS_INIT "-D_TIME_BITS=64 -D_FILE_OFFSET_BITS=64")
