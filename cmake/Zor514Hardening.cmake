# The hardening Debian builds its own packages with (dpkg-buildflags with
# hardening=+all: format, fortify, stackprotector, relro, bindnow, pie), for
# every program of the build, and on Windows MinGW-w64's equivalents: the
# stack protector, fortified string functions, and an image the loader may
# place anywhere (ASLR, high-entropy), in memory that cannot run as code
# (DEP). Off under the sanitizers, which check the same things their own way
# (and whose interceptors the fortified functions would bypass).
option(ZOR514_HARDEN "Build with the distribution's hardening flags (not with ZOR514_SANITIZE)" ON)
if(NOT ZOR514_HARDEN OR ZOR514_SANITIZE OR MSVC)
  return()
endif()

# format: printf-style calls whose format is not a literal are errors.
add_compile_options(-Wformat -Werror=format-security)
# stackprotector: a canary in every function with arrays or addresses of locals.
add_compile_options(-fstack-protector-strong)
add_link_options(-fstack-protector-strong)
# fortify: the C library's checked copies of memcpy, sprintf ... where the
# compiler knows the buffer's size. It needs the optimiser, so it comes with
# the optimised build types only; a compiler that defines it already (at
# another level) is given Debian's.
set(optimised "$<CONFIG:Release,RelWithDebInfo,MinSizeRel>")
add_compile_options("$<${optimised}:-U_FORTIFY_SOURCE>" "$<${optimised}:-D_FORTIFY_SOURCE=2>")

if(WIN32)
  # ASLR with 64-bit addresses, and data never executed (binutils' defaults
  # today, stated so that they stay).
  add_link_options(-Wl,--dynamicbase -Wl,--high-entropy-va -Wl,--nxcompat)
else()
  # pie: a position-independent program, placed anywhere by the loader.
  set(CMAKE_POSITION_INDEPENDENT_CODE ON)
  include(CheckPIESupported)
  check_pie_supported(LANGUAGES CXX)
  # relro, bindnow: every symbol bound at start, then the tables read-only.
  add_link_options(-Wl,-z,relro -Wl,-z,now)
endif()
