# The hardening a Debian package gets from its default build flags, for every target of the build:
# fortified calls, a strong stack protector, stack-clash protection, position-independent executables,
# and a read-only relocation table bound at load (full RELRO, BIND_NOW). ctest checks the built program.
option(QM_HARDENING "Build with Debian's default hardening flags" ON)
if(QM_HARDENING)
  add_compile_options(-fstack-protector-strong -fstack-clash-protection)
  # Fortified calls need the optimiser, and they bypass the sanitizers' interceptors: sanitized builds go
  # without them.
  if(NOT qm_sanitizers)
    add_compile_options("$<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=2>")
  endif()
  set(CMAKE_POSITION_INDEPENDENT_CODE ON)
  include(CheckPIESupported)
  check_pie_supported(LANGUAGES C CXX)
  add_link_options(LINKER:-z,relro LINKER:-z,now)
endif()
