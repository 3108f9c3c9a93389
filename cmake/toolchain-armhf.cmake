# Cross build for the armhf board with Debian's arm-linux-gnueabihf tool chain; tests run under qemu-user.
set(CMAKE_SYSTEM_PROCESSOR arm)
set(UPDATE_CROSS_TRIPLE arm-linux-gnueabihf)
set(UPDATE_CROSS_QEMU qemu-arm)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
