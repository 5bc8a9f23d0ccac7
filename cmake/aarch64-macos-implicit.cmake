# Included after project() by the macOS toolchain file: see there.
foreach(lang C CXX)
  list(APPEND CMAKE_${lang}_IMPLICIT_INCLUDE_DIRECTORIES /usr/include)
endforeach()
set(keldo_host_headers "${CMAKE_BINARY_DIR}/host-headers")
foreach(dir boost nlohmann)
  if(EXISTS "/usr/include/${dir}" AND NOT EXISTS "${keldo_host_headers}/${dir}")
    file(MAKE_DIRECTORY "${keldo_host_headers}")
    file(CREATE_LINK "/usr/include/${dir}" "${keldo_host_headers}/${dir}" SYMBOLIC)
  endif()
endforeach()
add_compile_options(-idirafter "${keldo_host_headers}")
# Modules are linked by LLVM's ld64.lld with Zig's C++ runtime against macOS 11's libSystem stub: see
# scripts/cross/macos_link.sh.
get_filename_component(keldo_macos_link "${CMAKE_CURRENT_LIST_DIR}/../scripts/cross/macos_link.sh" ABSOLUTE)
set(CMAKE_CXX_CREATE_SHARED_MODULE
  "${keldo_macos_link} ${KELDO_ZIG_DIR} ${KELDO_LIBSYSTEM_TBD} <LINK_FLAGS> <OBJECTS> -o <TARGET> <LINK_LIBRARIES>")
