# The module parses what a hostile peer sends: every source compiled here, ours and the third-party code built
# with it (libsecp256k1, BLAKE3, GoogleTest), gets the hardening a distribution gives its packages. Included
# before the targets are defined, so that it reaches them all. checks/module/check_module.sh and
# checks/macos_module/check_macos_module.mjs check the modules for it.
option(KELDO_HARDENING "Compile and link with the stack protector, fortified libc calls and the other hardening" ON)
# keldo_hardening_codegen_off: the options that undo the code generation below, for code that never ships
# (keldo_test_code).
set(keldo_hardening_codegen_off "")
if(NOT KELDO_HARDENING)
  return()
endif()

# The stack protector on every function with an array or an address-taken local.
add_compile_options(-fstack-protector-strong)
list(APPEND keldo_hardening_codegen_off -fno-stack-protector)
if(NOT APPLE)
  # Each page of a large frame is touched in turn, so a frame can never step over the guard page.
  add_compile_options(-fstack-clash-protection)
  list(APPEND keldo_hardening_codegen_off -fno-stack-clash-protection)
endif()
if(CMAKE_SYSTEM_PROCESSOR MATCHES "x86_64|AMD64")
  # Indirect branches land only on ENDBR64, returns only where the shadow stack says (where the CPU and the
  # kernel enforce them).
  add_compile_options(-fcf-protection=full)
  list(APPEND keldo_hardening_codegen_off -fcf-protection=none)
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "aarch64|arm64" AND NOT APPLE)
  # BTI landing pads and signed return addresses (PAC).
  add_compile_options(-mbranch-protection=standard)
  list(APPEND keldo_hardening_codegen_off -mbranch-protection=none)
endif()

# The cheap checks of the C++ library (bounds of operator[], front() of an empty container and the like):
# libstdc++'s assertions and libc++'s fast hardening mode. Each library ignores the other's macro; Zig's
# compiler names the mode of its own libc++ on the command line, hence the -U.
add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-D_GLIBCXX_ASSERTIONS>
  $<$<COMPILE_LANGUAGE:CXX>:-U_LIBCPP_HARDENING_MODE>
  $<$<COMPILE_LANGUAGE:CXX>:-D_LIBCPP_HARDENING_MODE=_LIBCPP_HARDENING_MODE_FAST>)

if(NOT APPLE)
  # glibc's checked string and memory functions, with the sizes the compiler knows at run time as well (3).
  # They need optimisation: not in a Debug build, nor in a sanitizer build, whose checks see more and which
  # intercept the unchecked functions. (macOS's headers fortify every optimised compile themselves.)
  if(NOT KELDO_SANITIZE)
    set(keldo_fortify "$<AND:$<COMPILE_LANGUAGE:C,CXX>,$<NOT:$<CONFIG:Debug>>>")
    add_compile_options($<${keldo_fortify}:-U_FORTIFY_SOURCE> $<${keldo_fortify}:-D_FORTIFY_SOURCE=3>)
  endif()
  # Relocations resolved at load and their table read-only from then on; no executable stack, whatever an
  # assembly source says.
  add_link_options(LINKER:-z,relro LINKER:-z,now LINKER:-z,noexecstack)
endif()
