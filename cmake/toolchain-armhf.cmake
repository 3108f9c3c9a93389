# Cross build for the armhf board with Debian's arm-linux-gnueabihf tool chain; tests run under qemu-user.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)
set(CMAKE_LIBRARY_ARCHITECTURE arm-linux-gnueabihf)
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/arm-linux-gnueabihf/pkgconfig:/usr/share/pkgconfig")
set(CMAKE_FIND_ROOT_PATH /usr/arm-linux-gnueabihf)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
# Only the target's multiarch directories, never the build machine's own libraries.
set(CMAKE_IGNORE_PATH /usr/lib/x86_64-linux-gnu /usr/lib/x86_64-linux-gnu/cmake)
# Programs run on the target's multiarch libraries (libc6:armhf and the rest under /lib/arm-linux-gnueabihf), so the
# loader comes from the same glibc build as libc.so.6. The cross tool chain's own copy in /usr/arm-linux-gnueabihf
# is only for linking: it lags behind Debian's updates, and its loader beside the newer libc.so.6 crashes
# or hangs every thread start and fork.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm -L /)
