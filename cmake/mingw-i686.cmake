# Cross build for 32-bit Windows with Debian's mingw-w64.
#   cmake -S . -B build-win --toolchain cmake/mingw-i686.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)

set(CMAKE_C_COMPILER i686-w64-mingw32-gcc)
set(CMAKE_CXX_COMPILER i686-w64-mingw32-g++)
set(CMAKE_RC_COMPILER i686-w64-mingw32-windres)
set(VERIFY_WIDL i686-w64-mingw32-widl CACHE STRING "IDL compiler for the type library")

set(CMAKE_FIND_ROOT_PATH /usr/i686-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The oldest Windows the programs run on is Vista (6.0): the server and its
# libraries import functions Vista introduced (BCryptGenRandom, slim
# reader/writer locks, SHGetKnownFolderPath, inet_pton). The headers then
# declare nothing newer, and the PE header names the same version, so an
# older Windows refuses to start them rather than fail on a missing import.
set(CMAKE_C_FLAGS_INIT "-D_WIN32_WINNT=0x0600")
set(CMAKE_CXX_FLAGS_INIT "-D_WIN32_WINNT=0x0600")
# Static runtime: the programs then need only system DLLs (KERNEL32, msvcrt,
# ole32, oleaut32), so nothing from the toolchain has to be copied beside them.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++ \
-Wl,--major-subsystem-version,6,--minor-subsystem-version,0,--major-os-version,6,--minor-os-version,0")
