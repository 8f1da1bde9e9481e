# Cross build of the whole system for 32-bit Windows: the client, the
# verifier component and their tests, against the static prefix that
# scripts/build-windows-deps.sh makes (c-ares, libidn2, libunistring,
# OpenSSL and SQLite from Debian 12's sources). CMAKE_FIND_ROOT_PATH below
# points every find at the prefix: find_package(SQLite3) gives
# SQLite::SQLite3 there, the static libsqlite3.a, which needs nothing from
# Windows beyond KERNEL32.
#   cmake -S . -B build-win-component --toolchain cmake/mingw-i686-component.cmake \
#         -DVERIFY_WINDOWS_DEPS=$(scripts/build-windows-deps.sh)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-i686.cmake)

# The -posix drivers: the -win32 ones have no std::thread or std::mutex,
# which the component's checks run on. Linked statically like the rest.
set(CMAKE_C_COMPILER i686-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER i686-w64-mingw32-g++-posix)

# The top-level CMakeLists.txt stops when VERIFY_WINDOWS_DEPS is not set;
# the compiler checks CMake runs first get it passed on.
set(VERIFY_WINDOWS_COMPONENT ON)
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VERIFY_WINDOWS_DEPS)
if(VERIFY_WINDOWS_DEPS)
  list(APPEND CMAKE_FIND_ROOT_PATH ${VERIFY_WINDOWS_DEPS})
  set(OPENSSL_ROOT_DIR ${VERIFY_WINDOWS_DEPS})
  set(OPENSSL_USE_STATIC_LIBS TRUE)
  # pkg-config answers for the prefix only, never for the build machine.
  set(ENV{PKG_CONFIG_LIBDIR} ${VERIFY_WINDOWS_DEPS}/lib/pkgconfig)
  set(ENV{PKG_CONFIG_PATH} "")
endif()
# Static c-ares: its header must not ask for DLL imports.
add_compile_definitions(CARES_STATICLIB)
