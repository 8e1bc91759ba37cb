# The Windows builds of the third-party libraries: static libraries in the prefix made by
# scripts/build-windows-deps (ZV_WIN_DEPS_PREFIX), as IMPORTED targets named ZvWin::<library> that carry their
# include folders, compile definitions, the libraries they need in turn and the Windows system libraries.
#
# ZV_WIN_TCL_LIBRARY and ZV_WIN_TK_LIBRARY name the Tcl and Tk script libraries a program ships beside itself;
# ZV_WIN_TK_RESOURCES names Tk's resource script (cursors, bitmaps, the "Choose Directory" dialog), which a program
# linking the static Tk compiles into its own resources (`#include "tk_base.rc"`, with this folder on the resource
# compiler's include path).

if(NOT ZV_WIN_DEPS_PREFIX)
  message(FATAL_ERROR "ZV_WIN_DEPS_PREFIX is not set (scripts/build-windows-deps --print-prefix)")
endif()
if(NOT EXISTS "${ZV_WIN_DEPS_PREFIX}/.complete")
  message(FATAL_ERROR "${ZV_WIN_DEPS_PREFIX} is not a complete prefix of scripts/build-windows-deps")
endif()

set(_zv_wd "${ZV_WIN_DEPS_PREFIX}")

# zv_win_import(<name> LIB <static library> [INCLUDE <folders>] [DEFINE <definitions>] [LINK <targets and system
# libraries>]): the imported target ZvWin::<name>.
function(zv_win_import name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "LIB" "INCLUDE;DEFINE;LINK")
  set(_lib "${_zv_wd}/lib/${arg_LIB}")
  if(NOT EXISTS "${_lib}")
    message(FATAL_ERROR "ZvWin::${name}: ${_lib} is missing")
  endif()
  set(_includes)
  foreach(_inc IN LISTS arg_INCLUDE)
    list(APPEND _includes "${_zv_wd}/${_inc}")
  endforeach()
  add_library(ZvWin::${name} STATIC IMPORTED GLOBAL)
  set_target_properties(ZvWin::${name} PROPERTIES
    IMPORTED_LOCATION "${_lib}"
    IMPORTED_LINK_INTERFACE_LANGUAGES C
    INTERFACE_INCLUDE_DIRECTORIES "${_includes}"
    INTERFACE_SYSTEM_INCLUDE_DIRECTORIES "${_includes}"
    INTERFACE_COMPILE_DEFINITIONS "${arg_DEFINE}"
    INTERFACE_LINK_LIBRARIES "${arg_LINK}")
endfunction()

# Debian's zlib for mingw-w64, copied into the prefix. Tcl carries its own copy of zlib inside libtcl86.a.
zv_win_import(zlib LIB libz.a INCLUDE include)

zv_win_import(tcl LIB libtcl86.a INCLUDE include DEFINE STATIC_BUILD
  LINK netapi32 kernel32 user32 advapi32 userenv ws2_32)
# Tk calls Tcl through the stub table (libtclstub86.a), filled from the static Tcl of the same program.
zv_win_import(tk LIB libtk86.a INCLUDE include DEFINE STATIC_BUILD
  LINK ZvWin::tcl "${_zv_wd}/lib/libtclstub86.a" gdi32 comdlg32 imm32 comctl32 shell32 uuid ole32 oleaut32 uxtheme)

# The C API over the C++ library: a program linking it links libstdc++ (every program of this project is C++).
zv_win_import(geos_c LIB libgeos_c.a INCLUDE include LINK "${_zv_wd}/lib/libgeos.a")
set_property(TARGET ZvWin::geos_c PROPERTY IMPORTED_LINK_INTERFACE_LANGUAGES CXX)

# Schannel for TLS; no OpenSSL, zlib or other optional libraries.
zv_win_import(curl LIB libcurl.a INCLUDE include DEFINE CURL_STATICLIB
  LINK ws2_32 crypt32 bcrypt secur32 advapi32 winmm iphlpapi normaliz)

zv_win_import(zip LIB libzip.a INCLUDE include DEFINE ZIP_STATIC LINK ZvWin::zlib advapi32)
zv_win_import(qrencode LIB libqrencode.a INCLUDE include)
zv_win_import(png LIB libpng16.a INCLUDE include LINK ZvWin::zlib)
zv_win_import(freetype LIB libfreetype.a INCLUDE include/freetype2 LINK ZvWin::zlib)
zv_win_import(pixman LIB libpixman-1.a INCLUDE include/pixman-1)
# Win32, image (PNG), PDF and FreeType surfaces and fonts; no fontconfig, no GLib.
zv_win_import(cairo LIB libcairo.a INCLUDE include/cairo DEFINE CAIRO_WIN32_STATIC_BUILD
  LINK ZvWin::pixman ZvWin::png ZvWin::freetype ZvWin::zlib gdi32 msimg32 user32)

set(ZV_WIN_TCL_LIBRARY "${_zv_wd}/lib/tcl8.6")
set(ZV_WIN_TK_LIBRARY "${_zv_wd}/lib/tk8.6")
set(ZV_WIN_TK_RESOURCES "${_zv_wd}/share/tk8.6-rc")
