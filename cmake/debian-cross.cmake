# Shared part of the cross tool-chain files: Debian's cross compiler for UPDATE_CROSS_TRIPLE, the target's
# multiarch libraries, and qemu-user (UPDATE_CROSS_QEMU) to run tests.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${UPDATE_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${UPDATE_CROSS_TRIPLE}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${UPDATE_CROSS_TRIPLE})
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/${UPDATE_CROSS_TRIPLE}/pkgconfig:/usr/share/pkgconfig")
set(CMAKE_FIND_ROOT_PATH /usr/${UPDATE_CROSS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
# Only the target's multiarch directories, never the build machine's own libraries.
set(CMAKE_IGNORE_PATH /usr/lib/x86_64-linux-gnu /usr/lib/x86_64-linux-gnu/cmake)
# Programs run on the target's multiarch libraries (under /lib/<triple>), so the loader comes from the same
# glibc build as libc.so.6. The cross tool chain's own copy in /usr/<triple> is only for linking: it lags
# behind Debian's updates, and its loader beside the newer libc.so.6 crashes or hangs every thread start
# and fork.
set(CMAKE_CROSSCOMPILING_EMULATOR ${UPDATE_CROSS_QEMU} -L /)
