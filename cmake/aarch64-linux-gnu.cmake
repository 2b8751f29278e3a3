# Cross build for 64-bit ARM Linux (arm64) with Debian's cross toolchain (crossbuild-essential-arm64)
# against the private root of arm64 libraries that scripts/sysroot.sh makes. The root comes from
# QVN_SYSROOT (a cache entry, or the environment variable of the same name the first time), so
# that the dependencies' own builds (scripts/setup-deps.sh) and the launcher's use the same one.
# Programs of this build run on an x86-64 machine through qemu-user (CMAKE_CROSSCOMPILING_EMULATOR),
# which is how ctest and gtest_discover_tests start them.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

if(NOT QVN_SYSROOT AND DEFINED ENV{QVN_SYSROOT})
  set(QVN_SYSROOT "$ENV{QVN_SYSROOT}")
endif()
if(NOT QVN_SYSROOT OR NOT EXISTS "${QVN_SYSROOT}/usr/lib/aarch64-linux-gnu")
  message(FATAL_ERROR "QVN_SYSROOT must name the arm64 root that scripts/sysroot.sh makes")
endif()
set(QVN_SYSROOT "${QVN_SYSROOT}" CACHE PATH "The arm64 root the cross build links against")
# try_compile projects get the root too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES QVN_SYSROOT)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_STRIP aarch64-linux-gnu-strip CACHE FILEPATH "strip for arm64 programs")
set(CMAKE_SYSROOT "${QVN_SYSROOT}")

# Libraries, headers and CMake packages only from the root and from the prefixes named in
# CMAKE_PREFIX_PATH (the dependencies built for arm64), programs only from this machine.
set(CMAKE_FIND_ROOT_PATH "${QVN_SYSROOT}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
foreach(prefix IN LISTS CMAKE_PREFIX_PATH)
  list(APPEND CMAKE_FIND_ROOT_PATH "${prefix}")
endforeach()

# pkg-config (SDL's set-up asks it) reads the root's .pc files and answers paths inside it.
set(ENV{PKG_CONFIG_DIR} "")
set(ENV{PKG_CONFIG_LIBDIR} "${QVN_SYSROOT}/usr/lib/aarch64-linux-gnu/pkgconfig:${QVN_SYSROOT}/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "${QVN_SYSROOT}")

# Shared libraries a linked one needs (libX11 -> libxcb ...) are looked up in the root.
string(APPEND CMAKE_EXE_LINKER_FLAGS_INIT
  " -Wl,-rpath-link,${QVN_SYSROOT}/usr/lib/aarch64-linux-gnu:${QVN_SYSROOT}/lib/aarch64-linux-gnu")
string(APPEND CMAKE_SHARED_LINKER_FLAGS_INIT
  " -Wl,-rpath-link,${QVN_SYSROOT}/usr/lib/aarch64-linux-gnu:${QVN_SYSROOT}/lib/aarch64-linux-gnu")

find_program(QVN_QEMU_AARCH64 qemu-aarch64)
if(QVN_QEMU_AARCH64)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${QVN_QEMU_AARCH64};-L;${QVN_SYSROOT}")
endif()
