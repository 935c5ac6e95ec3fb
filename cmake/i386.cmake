# 32-bit Intel build on an x86-64 host with the multilib compilers: every
# target, the stand-ins and the test programs included, is built for i386
# and linked against the i386 libraries of the host's multiarch directory.
set(CMAKE_C_COMPILER gcc)
set(CMAKE_CXX_COMPILER g++)
set(CMAKE_C_FLAGS_INIT -m32)
set(CMAKE_CXX_FLAGS_INIT -m32)
set(CMAKE_EXE_LINKER_FLAGS_INIT -m32)
set(CMAKE_SHARED_LINKER_FLAGS_INIT -m32)
set(CMAKE_MODULE_LINKER_FLAGS_INIT -m32)
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)
# Debian's multilib packages (lib32z1-dev) install here, which CMake does not
# search on Debian by itself.
list(APPEND CMAKE_LIBRARY_PATH /usr/lib32)
# The multiarch headers of the i386 development packages (libssl-dev:i386),
# which the compiler does not search with -m32.
set(CMAKE_C_STANDARD_INCLUDE_DIRECTORIES /usr/include/i386-linux-gnu)
set(CMAKE_CXX_STANDARD_INCLUDE_DIRECTORIES /usr/include/i386-linux-gnu)
# pkg-config would hand find_package the host's libraries (OpenSSL's among
# them); it reads the i386 ones instead.
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/i386-linux-gnu/pkgconfig:/usr/lib32/pkgconfig:/usr/share/pkgconfig")
