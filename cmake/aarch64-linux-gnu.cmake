# Cross build for Linux on 64-bit Arm with Debian's aarch64 cross compiler (g++ 12, the Linux module's).
include("${CMAKE_CURRENT_LIST_DIR}/aarch64-linux-sysroot.cmake")
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_ASM_COMPILER aarch64-linux-gnu-gcc)
