# The distribution's hardening for every program and library the build makes
# (the package is made from this build): the flags dpkg-buildflags gives with
# hardening=+all, that is fortified functions, strong stack protection, full
# RELRO with bind-now, and position-independent programs (Debian's compiler
# makes those by default; dpkg-buildflags adds nothing for them); and stack
# clash protection, which that compiler does not turn on by itself. The build
# type keeps deciding optimisation and debug information. The package test
# reads the flags back from the installed programs.
#
# Fortified functions are left out of the sanitized build: AddressSanitizer
# checks those calls itself, and the two together misreport.
option(TW_HARDEN "Build with the distribution's hardening flags" ON)
if(NOT TW_HARDEN)
  return()
endif()

set(_tw_cppflags -D_FORTIFY_SOURCE=2)
set(_tw_cflags -fstack-protector-strong -Wformat -Werror=format-security)
set(_tw_ldflags -Wl,-z,relro -Wl,-z,now)
find_program(TW_DPKG_BUILDFLAGS dpkg-buildflags)
if(TW_DPKG_BUILDFLAGS)
  foreach(kind CPPFLAGS CXXFLAGS LDFLAGS)
    execute_process(COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
                            ${TW_DPKG_BUILDFLAGS} --get ${kind}
                    OUTPUT_VARIABLE _tw_flags OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE _tw_status)
    if(NOT _tw_status EQUAL 0)
      message(FATAL_ERROR "dpkg-buildflags --get ${kind} failed")
    endif()
    separate_arguments(_tw_flags UNIX_COMMAND "${_tw_flags}")
    # Optimisation, debug information and the source folder's name in the
    # objects are the build type's and the compiler cache's to decide.
    list(FILTER _tw_flags EXCLUDE REGEX "^-(O|g|ffile-prefix-map=|fdebug-prefix-map=)")
    if(kind STREQUAL CPPFLAGS)
      set(_tw_cppflags ${_tw_flags})
    elseif(kind STREQUAL CXXFLAGS)
      set(_tw_cflags ${_tw_flags})
    else()
      set(_tw_ldflags ${_tw_flags})
    endif()
  endforeach()
endif()
list(APPEND _tw_cflags -fstack-clash-protection)

if(TW_SANITIZE)
  list(FILTER _tw_cppflags EXCLUDE REGEX "^-D_FORTIFY_SOURCE")
else()
  # Fortified calls need an optimised build; without one glibc only warns.
  list(TRANSFORM _tw_cppflags REPLACE "^(-D_FORTIFY_SOURCE.*)" "$<$<NOT:$<CONFIG:Debug>>:\\1>")
endif()
add_compile_options(${_tw_cppflags} ${_tw_cflags})
add_link_options(${_tw_ldflags})
