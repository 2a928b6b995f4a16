# Cross-compiling for 64-bit Windows with Debian's MinGW-w64 (posix threads), from Linux.
# MOLBRIN_WIN64_PREFIX names the folder that holds Qt and the other libraries built for Windows
# (scripts/build-windows builds it); pkg-config and find_package look there and only there.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${MINGW_TRIPLE}-windres)
set(CMAKE_AR ${MINGW_TRIPLE}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${MINGW_TRIPLE}-gcc-ranlib-posix CACHE FILEPATH "")

if(NOT MOLBRIN_WIN64_PREFIX AND DEFINED ENV{MOLBRIN_WIN64_PREFIX})
  set(MOLBRIN_WIN64_PREFIX $ENV{MOLBRIN_WIN64_PREFIX})
endif()
# Handed on to the try_compile projects, which read this file again.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES MOLBRIN_WIN64_PREFIX)

set(CMAKE_FIND_ROOT_PATH /usr/${MINGW_TRIPLE})
if(MOLBRIN_WIN64_PREFIX)
  list(PREPEND CMAKE_FIND_ROOT_PATH ${MOLBRIN_WIN64_PREFIX})
  set(ENV{PKG_CONFIG_LIBDIR} "${MOLBRIN_WIN64_PREFIX}/lib/pkgconfig")
  set(ENV{PKG_CONFIG_PATH} "")
  set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Programs built for Windows run through Wine where CMake needs to run one (try_run, tests).
find_program(MOLBRIN_WINE NAMES wine64 wine PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(MOLBRIN_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${MOLBRIN_WINE})
endif()
