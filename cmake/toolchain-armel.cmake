# The board's target: ARMv5TE (ARM926), 32-bit little-endian, soft float,
# Debian's armel cross toolchain (arm-linux-gnueabi-). The C library, libgcc
# and libstdc++ are the toolchain's (/usr/arm-linux-gnueabi); every other
# library and its headers come from the armel folder of the set-up
# (tools/setup/setup-armel). Programs built here run on the build machine
# under qemu-arm: CMAKE_CROSSCOMPILING_EMULATOR, so that ctest runs the
# unit tests through it.
#
#   cmake --preset armel     (or ./appliance build --target armel)
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_LIBRARY_ARCHITECTURE arm-linux-gnueabi)

set(CMAKE_C_COMPILER arm-linux-gnueabi-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabi-g++)
set(CMAKE_AR arm-linux-gnueabi-ar CACHE FILEPATH "")
set(CMAKE_RANLIB arm-linux-gnueabi-ranlib CACHE FILEPATH "")
set(CMAKE_STRIP arm-linux-gnueabi-strip CACHE FILEPATH "")
set(CMAKE_LINKER arm-linux-gnueabi-ld CACHE FILEPATH "")
set(CMAKE_OBJCOPY arm-linux-gnueabi-objcopy CACHE FILEPATH "")

# The board's processor; the toolchain's default is already armv5te, named
# here so that a change of the default does not change the firmware.
set(ZEB_ARMEL_CPU_FLAGS "-march=armv5te -mtune=arm926ej-s -mfloat-abi=soft")

# The library folder (also inside try_compile projects, which see only the
# variables named below).
if(NOT ZEB_ARMEL_SYSROOT)
  execute_process(COMMAND ${CMAKE_CURRENT_LIST_DIR}/../tools/setup/setup-armel --print
                  OUTPUT_VARIABLE ZEB_ARMEL_SYSROOT OUTPUT_STRIP_TRAILING_WHITESPACE)
endif()
if(NOT EXISTS ${ZEB_ARMEL_SYSROOT}/.complete)
  message(FATAL_ERROR "The armel libraries are missing (${ZEB_ARMEL_SYSROOT}): run ./appliance build --target armel as root once")
endif()
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ZEB_ARMEL_SYSROOT)

set(zeb_armel_libdirs ${ZEB_ARMEL_SYSROOT}/lib/arm-linux-gnueabi ${ZEB_ARMEL_SYSROOT}/usr/lib/arm-linux-gnueabi)
# Headers: the folder's before the host's /usr/include, which the cross
# compiler searches last (net-snmp's configuration header differs by
# architecture: the size of long).
# 64-bit file offsets and inode numbers (readdir of a 32-bit program fails
# with EOVERFLOW on a file system that hands out larger ones; 64-bit hosts'
# do, which the tests under qemu-arm meet). time_t stays 32 bits: the armel
# libraries are built that way, and the board's kernel has no 64-bit time.
set(CMAKE_C_FLAGS_INIT "${ZEB_ARMEL_CPU_FLAGS} -D_FILE_OFFSET_BITS=64 -isystem ${ZEB_ARMEL_SYSROOT}/usr/include/arm-linux-gnueabi -isystem ${ZEB_ARMEL_SYSROOT}/usr/include")
set(CMAKE_CXX_FLAGS_INIT "${CMAKE_C_FLAGS_INIT}")
string(REPLACE ";" ":" zeb_armel_rpath_link "${zeb_armel_libdirs}")
set(zeb_armel_ldflags "-L${ZEB_ARMEL_SYSROOT}/usr/lib/arm-linux-gnueabi -L${ZEB_ARMEL_SYSROOT}/lib/arm-linux-gnueabi -Wl,-rpath-link,${zeb_armel_rpath_link}")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${zeb_armel_ldflags}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${zeb_armel_ldflags}")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "${zeb_armel_ldflags}")

# ARMv5TE has no 8-byte atomic instructions: std::atomic<uint64_t> is
# libatomic's.
set(CMAKE_C_STANDARD_LIBRARIES "-latomic" CACHE STRING "")
set(CMAKE_CXX_STANDARD_LIBRARIES "-latomic" CACHE STRING "")

# Libraries, headers and package files only from the toolchain and the
# folder; programs (python3, ld for host objects) from the host.
set(CMAKE_FIND_ROOT_PATH ${ZEB_ARMEL_SYSROOT} /usr/arm-linux-gnueabi)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(ENV{PKG_CONFIG_SYSROOT_DIR} ${ZEB_ARMEL_SYSROOT})
set(ENV{PKG_CONFIG_LIBDIR} ${ZEB_ARMEL_SYSROOT}/usr/lib/arm-linux-gnueabi/pkgconfig:${ZEB_ARMEL_SYSROOT}/usr/share/pkgconfig)

# Target programs run under qemu-arm with the toolchain's C library; the
# folder's libraries through the loader's path.
find_program(ZEB_QEMU_ARM qemu-arm REQUIRED)
string(REPLACE ";" ":" zeb_armel_ld_path "${zeb_armel_libdirs}")
set(CMAKE_CROSSCOMPILING_EMULATOR ${ZEB_QEMU_ARM} -L /usr/arm-linux-gnueabi -E LD_LIBRARY_PATH=${zeb_armel_ld_path})
