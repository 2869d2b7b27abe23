# The hardening Debian builds its own packages with (dpkg-buildflags with
# hardening=+all: format, fortify, stackprotector, relro, bindnow, pie), for
# every program of the build, and on Windows MinGW-w64's equivalents: the
# stack protector, fortified string functions, and an image the loader may
# place anywhere (ASLR, high-entropy), in memory that cannot run as code
# (DEP). Off under the sanitizers, which check the same things their own way
# (and whose interceptors the fortified functions would bypass).
option(ZOR514_HARDEN "Build with the distribution's hardening flags (not with ZOR514_SANITIZE)" ON)

# zor514_build_plainly(TARGET): builds TARGET as people build such a program
# by hand, with the compiler's own defaults and -O2 (on Windows with the
# toolchain's -static and, in a release build, -s): none of the hardening
# below. For the benchmarks' baselines, which stand for other programs as
# their users build them. Call it before giving TARGET options or libraries.
function(zor514_build_plainly target)
  foreach(property COMPILE_OPTIONS LINK_OPTIONS LINK_LIBRARIES)
    get_target_property(values ${target} ${property})
    if(values)
      list(REMOVE_ITEM values ${ZOR514_HARDEN_${property}})
      set_property(TARGET ${target} PROPERTY ${property} "${values}")
    endif()
  endforeach()
  # Unset, so that CMake passes neither -pie nor -no-pie: the compiler's default.
  set_property(TARGET ${target} PROPERTY POSITION_INDEPENDENT_CODE)
  target_compile_options(${target} PRIVATE -O2)
endfunction()

if(NOT ZOR514_HARDEN OR ZOR514_SANITIZE OR MSVC)
  return()
endif()

set(ZOR514_HARDEN_COMPILE_OPTIONS
    # format: printf-style calls whose format is not a literal are errors.
    -Wformat -Werror=format-security
    # stackprotector: a canary in every function with arrays or addresses of locals.
    -fstack-protector-strong)
# fortify: the C library's checked copies of memcpy, sprintf ... where the
# compiler knows the buffer's size. It needs the optimiser, so it comes with
# the optimised build types only; a compiler that defines it already (at
# another level) is given Debian's.
set(optimised "$<CONFIG:Release,RelWithDebInfo,MinSizeRel>")
list(APPEND ZOR514_HARDEN_COMPILE_OPTIONS "$<${optimised}:-U_FORTIFY_SOURCE>"
     "$<${optimised}:-D_FORTIFY_SOURCE=2>")

if(WIN32)
  # ASLR with 64-bit addresses, and data never executed (binutils' defaults
  # today, stated so that they stay).
  set(ZOR514_HARDEN_LINK_OPTIONS -Wl,--dynamicbase -Wl,--high-entropy-va -Wl,--nxcompat)
  # The stack protector's guard and the fortified functions come from our
  # own small library (src/hardening/), linked into every program, and not
  # from MinGW-w64's libssp (which -fstack-protector at the link would add):
  # libssp seeds its guard through the CryptoAPI, which imports ADVAPI32.dll
  # and loads a cryptographic provider at every start.
  add_subdirectory("${PROJECT_SOURCE_DIR}/src/hardening" "${PROJECT_BINARY_DIR}/src/hardening")
  set(ZOR514_HARDEN_LINK_LIBRARIES zor514_hardening)
  link_libraries(zor514_hardening)
else()
  # pie: a position-independent program, placed anywhere by the loader.
  set(CMAKE_POSITION_INDEPENDENT_CODE ON)
  include(CheckPIESupported)
  check_pie_supported(LANGUAGES CXX)
  # relro, bindnow: every symbol bound at start, then the tables read-only.
  set(ZOR514_HARDEN_LINK_OPTIONS -fstack-protector-strong -Wl,-z,relro -Wl,-z,now)
endif()
add_compile_options(${ZOR514_HARDEN_COMPILE_OPTIONS})
add_link_options(${ZOR514_HARDEN_LINK_OPTIONS})
