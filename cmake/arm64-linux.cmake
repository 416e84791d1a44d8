# Cross build for 64-bit ARM Linux with the Debian cross compiler; the
# programs and tests run on this machine under user-mode emulation.
#   cmake -S . -B build-aarch64 -G Ninja \
#         -DCMAKE_TOOLCHAIN_FILE=cmake/arm64-linux.cmake
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

# The cross tools and libraries are named for the target's multiarch
# triple, which the platform's own architecture tool reports for arm64.
execute_process(COMMAND dpkg-architecture -aarm64 -qDEB_HOST_MULTIARCH
  OUTPUT_VARIABLE TARGET_TRIPLE OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET
  COMMAND_ERROR_IS_FATAL ANY)
set(CMAKE_C_COMPILER ${TARGET_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${TARGET_TRIPLE}-g++)

# The target's C library and loader, as the cross packages lay them out.
set(TARGET_ROOT /usr/${TARGET_TRIPLE} CACHE PATH "Libraries of the 64-bit ARM system")
set(CMAKE_FIND_ROOT_PATH ${TARGET_ROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Executables name the target's loader and libraries by where they lie on
# this machine. The emulator can then start them without a library prefix,
# which it would also lay over every absolute name the programs look up
# ("/" among them) and so change what the tests see of the file system.
# The path is searched for the libraries' own dependencies too.
set(CMAKE_EXE_LINKER_FLAGS_INIT
    "-Wl,--dynamic-linker=${TARGET_ROOT}/lib/ld-linux-aarch64.so.1 -Wl,-rpath,${TARGET_ROOT}/lib -Wl,--disable-new-dtags")

# Runs a built program: the emulator for target programs, anything else
# (a shell, a host tool) directly. Programs that the target programs start
# themselves reach the emulator through the kernel's handler for foreign
# executables (cmake/aarch64-emulation.sh sets it up).
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/aarch64-run)
