# Cross build for the arm64 board with Debian's aarch64-linux-gnu tool chain; tests run under qemu-user.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig")
set(CMAKE_FIND_ROOT_PATH /usr/aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
# Only the target's multiarch directories, never the build machine's own libraries.
set(CMAKE_IGNORE_PATH /usr/lib/x86_64-linux-gnu /usr/lib/x86_64-linux-gnu/cmake)
# Programs run on the target's multiarch libraries (libc6:arm64 and the rest under /lib/aarch64-linux-gnu), so the
# loader comes from the same glibc build as libc.so.6. The cross tool chain's own copy in /usr/aarch64-linux-gnu
# is only for linking: it lags behind Debian's updates, and its loader beside the newer libc.so.6 crashes
# or hangs every thread start and fork.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64 -L /)
