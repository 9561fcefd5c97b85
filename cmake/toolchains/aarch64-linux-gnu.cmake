# Cross build for 64-bit ARM Linux with g++-aarch64-linux-gnu; tests run under qemu-aarch64.
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(RIL_DOVIX_CROSS_TRIPLE aarch64-linux-gnu)
set(RIL_DOVIX_CROSS_QEMU qemu-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
