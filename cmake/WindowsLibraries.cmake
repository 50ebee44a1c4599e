# The libraries of a Windows cross build, made by scripts/windows/cross-libs.sh (static, from
# Debian's sources) and named by their prefixes:
#   -DORLIVANT_SQLITE_PREFIX=...  -DORLIVANT_XLSXWRITER_PREFIX=...
# libpq's headers are those of its Windows build (scripts/windows/libpq.sh): Linux's pg_config_ext.h
# makes the 64-bit integer a long, which Windows has at 32 bits. The library itself, libpq.dll, is
# opened beside the program when the lab mode first needs it.
set(ORLIVANT_SQLITE_PREFIX "" CACHE PATH "SQLite built for Windows (include/, lib/)")
set(ORLIVANT_XLSXWRITER_PREFIX "" CACHE PATH "libxlsxwriter built for Windows (include/, lib/)")
set(ORLIVANT_LIBPQ_INCLUDE_DIR "" CACHE PATH "Folder of libpq-fe.h of the Windows build")
foreach(prefix ORLIVANT_SQLITE_PREFIX ORLIVANT_XLSXWRITER_PREFIX)
    if(NOT EXISTS "${${prefix}}/include")
        message(FATAL_ERROR "${prefix} names no built library: run scripts/windows.sh")
    endif()
endforeach()
if(NOT EXISTS ${ORLIVANT_LIBPQ_INCLUDE_DIR}/libpq-fe.h)
    message(FATAL_ERROR "No libpq-fe.h in ${ORLIVANT_LIBPQ_INCLUDE_DIR}: run scripts/windows.sh")
endif()

add_library(orlivant_sqlite3 INTERFACE)
target_include_directories(orlivant_sqlite3 SYSTEM INTERFACE ${ORLIVANT_SQLITE_PREFIX}/include)
target_link_libraries(orlivant_sqlite3 INTERFACE ${ORLIVANT_SQLITE_PREFIX}/lib/libsqlite3.a)

# Linked in, not opened at run time: one file less beside the program. zlib is MinGW-w64's own,
# static.
find_library(ORLIVANT_MINGW_ZLIB NAMES libz.a REQUIRED)
add_library(orlivant_xlsxwriter INTERFACE)
target_include_directories(orlivant_xlsxwriter SYSTEM INTERFACE
    ${ORLIVANT_XLSXWRITER_PREFIX}/include)
target_link_libraries(orlivant_xlsxwriter INTERFACE
    ${ORLIVANT_XLSXWRITER_PREFIX}/lib/libxlsxwriter.a ${ORLIVANT_MINGW_ZLIB})
set(XLSXWRITER_INCLUDE_DIRS ${ORLIVANT_XLSXWRITER_PREFIX}/include)

set(LIBPQ_INCLUDE_DIRS ${ORLIVANT_LIBPQ_INCLUDE_DIR})

# No DLL of the compiler's run time beside the program (libgcc, libstdc++, winpthread): all
# linked in. Qt itself is static (-static -static-runtime).
add_link_options(-static)
# Wide-character Windows calls by default (CreateFileW...), and no min/max macros.
add_compile_definitions(UNICODE _UNICODE NOMINMAX WIN32_LEAN_AND_MEAN)
