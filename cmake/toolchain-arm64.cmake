# Cross build for the arm64 board with Debian's aarch64-linux-gnu tool chain; tests run under qemu-user.
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(UPDATE_CROSS_TRIPLE aarch64-linux-gnu)
set(UPDATE_CROSS_QEMU qemu-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
