# clang 19 with libc++ 19 for Linux on 64-bit Arm: the macOS module's compiler and C++ library on the Arm
# instruction set, for the constant-time check on clang's Arm code (build_arm64_ct_clang). The sysroot is the
# g++ cross build's, with Debian's arm64 libc++ unpacked into it: its headers and archives, not the build
# machine's, and the sysroot's GCC for the start files and the unwinder.
# The processor is the macOS module's, the Apple M1 (Zig's default for aarch64-macos): its tuning and every
# feature of it that Valgrind 3.19's arm64 decoder runs (tried one instruction per feature under memcheck in
# qemu-user: LSE atomics, CRC, RDM, FP16, AES and PMULL, SHA-1 and SHA-256 run). The features it cannot decode
# are taken out, so clang picks the Armv8.0 form where it would use one:
#   pauth   retaa, braa, pacia, ldraa: the signed returns of the Linux hardening become paciasp ... autiasp;
#           ret (hint space, which Valgrind runs as no-ops; the macOS module, built for arm64 not arm64e,
#           signs no returns at all);
#   rcpc    ldapr, and with it v8.4's ldapur and stlur: acquire loads and release stores become ldar, stlr;
#   sha3    eor3, bcax, rax1, xar and the SHA-512 instructions: clang makes them from two xors, xor-and-not
#           or rotate-and-xor (Keccak, the OT extension's transposition), which become two instructions;
#   dotprod, fp16fml, jscvt, fcma, flagm, sb, ssbs, predres, dit: udot/sdot, fmlal, fjcvtzs, fcmla/fcadd,
#           cfinv/rmif/setf8, sb, msr ssbs, cfp, msr dit; clang's code for our sources has none of them (the
#           DIT bit is set by core/dit.cpp's own encodings, only where the processor reports it).
# (Our sources compiled for the whole M1 hold retaa, ldapr, ldapur, stlur, eor3, bcax, rax1 and xar, and none
# of the rest.) Each of these is the same computation in another encoding: a branch or an address that
# depends on a secret is the same in both.
# altnzcv, fptoint and ccdp (xaflag, frint32z, dc cvadp) are not decoded either, but clang names no way to
# take them out of an M1 and never emits them for C or C++ code.
set(keldo_arm64_ct_cpu_flags "-mcpu=apple-m1+nopauth+norcpc+nosha3+nodotprod+nofp16fml+nojscvt+nofcma+noflagm+nosb+nossbs+nopredres+nodit")
include("${CMAKE_CURRENT_LIST_DIR}/aarch64-linux-sysroot.cmake")
foreach(lang C CXX ASM)
  set(CMAKE_${lang}_COMPILER_TARGET aarch64-linux-gnu)
endforeach()
# The sysroot's libc++ headers, not those next to the compiler (the build machine's package).
set(keldo_libcxx_compile_flags "${keldo_arm64_ct_cpu_flags} -nostdinc++ -isystem ${KELDO_ARM64_SYSROOT}/usr/lib/llvm-19/include/c++/v1")
set(keldo_libcxx_link_flags "-L${KELDO_ARM64_SYSROOT}/usr/lib/llvm-19/lib")
include("${CMAKE_CURRENT_LIST_DIR}/clang-libcxx.cmake")
set(CMAKE_C_FLAGS_INIT "${keldo_arm64_ct_cpu_flags}")
set(CMAKE_ASM_FLAGS_INIT "${keldo_arm64_ct_cpu_flags}")
