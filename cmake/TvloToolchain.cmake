# Debug information, linker, unity builds and (optional) precompiled headers.

# Line tables (-g1) are enough for backtraces and cost a quarter of full debug information;
# full -g comes with BUILD_TYPE=Debug or TVLO_FULL_DEBUG_INFO=ON. Optimised either way but
# Debug, so the benchmarks measure what ships.
option(TVLO_FULL_DEBUG_INFO "Full debug information (-g) in optimised builds" OFF)
if(NOT TVLO_FULL_DEBUG_INFO)
  set(CMAKE_CXX_FLAGS_RELWITHDEBINFO "-O2 -g1 -DNDEBUG")
endif()
# Paths in debug information and __FILE__ relative to the checkout, so that objects are
# the same from any folder (and the compiler cache can share them).
add_compile_options("-ffile-prefix-map=${CMAKE_SOURCE_DIR}/=")

# The fastest linker available: mold, else lld, else the compiler's default.
include(CheckLinkerFlag)
set(TVLO_LINKER "default")
foreach(candidate mold lld)
  check_linker_flag(CXX "-fuse-ld=${candidate}" TVLO_HAS_LD_${candidate})
  if(TVLO_HAS_LD_${candidate})
    add_link_options("-fuse-ld=${candidate}")
    set(TVLO_LINKER ${candidate})
    break()
  endif()
endforeach()
message(STATUS "Linker: ${TVLO_LINKER}")

# A generated source is written only when its text changed: its time stamp then stays, and a
# reconfigure rebuilds nothing.
function(tvlo_write_if_changed path text)
  set(old "")
  if(EXISTS ${path})
    file(READ ${path} old)
  endif()
  if(NOT old STREQUAL text)
    file(WRITE ${path} "${text}")
  endif()
endfunction()

# Code that ends up in the App library. Every function gets a section of its own, so that the
# library's link can place the functions a start runs side by side (see tvlo_app_link_order).
# Inline member functions are not exported: the library binds calls to its own functions inside
# itself anyway, and leaving them out makes the symbol tables the loader reads at every start
# smaller.
# TVLO_ORDER_PROFILE=ON is the profiling build scripts/code-order makes the list in: each of
# those functions records its first call (cmake/code_order/recorder.cpp).
option(TVLO_ORDER_PROFILE "Record the order the App library's functions first run" OFF)
function(tvlo_app_code target)
  target_compile_options(${target} PRIVATE -ffunction-sections -fvisibility-inlines-hidden)
  if(TVLO_ORDER_PROFILE)
    target_compile_options(${target} PRIVATE -finstrument-functions)
  endif()
endfunction()

# The App library is linked so that a start touches few of its pages (the files are made by
# scripts/code-order). mold (1.10) cannot order sections by a list, so the library alone is
# linked with lld when it is there:
# - its functions that a second start and typing in a long chapter run come first, in the
#   order they first run (cmake/code_order/tvlo_app.order), instead of spread over the text;
# - the names its relocations look up come first in its dynamic string table: an object of
#   references to them (cmake/code_order/tvlo_app.names) is the link's first input;
# - relative relocations are packed (DT_RELR) where glibc reads them (2.36): that object also
#   refers to GLIBC_ABI_DT_RELR, the version such a library must depend on.
# A name the objects no longer have is skipped in silence: a stale list costs resident pages,
# never the build.
check_linker_flag(CXX "-fuse-ld=lld" TVLO_HAS_LD_lld)
include(CheckCXXSourceCompiles)
check_cxx_source_compiles("
#include <features.h>
#if !(__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 36))
#error no DT_RELR
#endif
int main() { return 0; }" TVLO_GLIBC_HAS_RELR)
set(TVLO_CODE_ORDER_DIR ${CMAKE_SOURCE_DIR}/cmake/code_order)
function(tvlo_app_link_order target)
  if(NOT TVLO_HAS_LD_lld OR TVLO_ORDER_PROFILE)
    return()
  endif()
  set(order ${TVLO_CODE_ORDER_DIR}/tvlo_app.order)
  set(names ${TVLO_CODE_ORDER_DIR}/tvlo_app.names)
  target_link_options(${target} PRIVATE -fuse-ld=lld)
  if(EXISTS ${order})
    target_link_options(${target} PRIVATE
      "LINKER:--symbol-ordering-file=${order}" "LINKER:--no-warn-symbol-ordering")
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${order})
  endif()
  # References from a section that is never loaded: they enter the names into the symbol table
  # without a relocation; weak, so that a name nothing defines any more stays an unused entry.
  set(refs "")
  if(TVLO_GLIBC_HAS_RELR)
    list(APPEND refs GLIBC_ABI_DT_RELR)
  endif()
  if(EXISTS ${names})
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${names})
    file(STRINGS ${names} listed REGEX "^[^#]")
    list(APPEND refs ${listed})
  endif()
  list(TRANSFORM refs REPLACE "^(.+)$" "  .weak \\1\n  .reloc ., R_X86_64_NONE, \\1")
  list(JOIN refs "\n" refs)
  set(source ${CMAKE_CURRENT_BINARY_DIR}/${target}_link_names.cpp)
  set(text "// Made by tvlo_app_link_order (cmake/TvloToolchain.cmake).\nasm(R\"(\n  .pushsection .tvlo_link_names,\"\",@progbits\n${refs}\n  .byte 0\n  .popsection\n)\");\n")
  tvlo_write_if_changed(${source} "${text}")
  add_library(${target}_link_names OBJECT ${source})
  set_target_properties(${target}_link_names PROPERTIES AUTOMOC OFF)
  add_dependencies(${target} ${target}_link_names)
  # Link options come before the objects on the link line.
  target_link_options(${target} PRIVATE $<TARGET_OBJECTS:${target}_link_names>)
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS $<TARGET_OBJECTS:${target}_link_names>)
  if(TVLO_GLIBC_HAS_RELR)
    target_link_options(${target} PRIVATE "LINKER:--pack-dyn-relocs=relr")
  endif()
endfunction()

# Unity builds: most of a unit's time is spent on the same Qt, json and QCoro headers and
# on instantiating the same coroutine and json templates, so batches of sources compile in
# a fraction of the time. Names in anonymous namespaces must therefore be unique within a
# target (a clash fails the build); a test executable whose files share file-local helper
# names opts out with NO_UNITY. Inside a batch the other sources count as headers, hence
# the silenced subobject-linkage warning.
# The batches are our own rather than CMake's UNITY_BUILD, whose generated files include
# the sources by absolute path: ours name them relative to the checkout, so a clone in
# another folder hashes the same and builds from the compiler cache. A source that includes
# its own moc output, and generated sources (resources), stay on their own.
option(TVLO_UNITY "Unity builds of the App library and the test executables" ON)
set(TVLO_UNITY_BATCH 8 CACHE STRING "Sources per unity unit")
function(tvlo_unity target)
  if(NOT TVLO_UNITY)
    return()
  endif()
  get_target_property(sources ${target} SOURCES)
  get_target_property(source_dir ${target} SOURCE_DIR)
  set(batchable "")
  foreach(src ${sources})
    if(NOT src MATCHES "\\.cpp$")
      continue()
    endif()
    cmake_path(ABSOLUTE_PATH src BASE_DIRECTORY ${source_dir} NORMALIZE OUTPUT_VARIABLE abs)
    cmake_path(IS_PREFIX CMAKE_BINARY_DIR ${abs} NORMALIZE generated)
    if(generated)
      continue()
    endif()
    file(STRINGS ${abs} own_moc REGEX "^#include \"[^\"]*\\.moc\"")
    if(own_moc)
      continue()
    endif()
    cmake_path(RELATIVE_PATH abs BASE_DIRECTORY ${CMAKE_SOURCE_DIR} OUTPUT_VARIABLE rel)
    list(APPEND batchable ${rel})
    set_source_files_properties(${abs} TARGET_DIRECTORY ${target} PROPERTIES HEADER_FILE_ONLY ON)
  endforeach()
  list(SORT batchable)
  list(LENGTH batchable count)
  set(index 0)
  set(batch 0)
  set(text "")
  set(unity_dir ${CMAKE_CURRENT_BINARY_DIR}/${target}_unity)
  foreach(rel ${batchable})
    string(APPEND text "#include \"${rel}\"\n")
    math(EXPR index "${index} + 1")
    math(EXPR rest "${index} % ${TVLO_UNITY_BATCH}")
    if(rest EQUAL 0 OR index EQUAL count)
      set(unit ${unity_dir}/unity_${batch}.cpp)
      # Rewritten only when the list changed, so a reconfigure rebuilds nothing.
      tvlo_write_if_changed(${unit} "${text}")
      target_sources(${target} PRIVATE ${unit})
      math(EXPR batch "${batch} + 1")
      set(text "")
    endif()
  endforeach()
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR})
  target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
endfunction()

# Precompiled headers, off by default: with g++ 12 the images are 180-270 MB, and mapping one
# into every unit costs more system time in a parallel build than the parsing it saves (8
# test units at once: 25.7 s with, 18.1 s without). TVLO_PCH=ON builds with one set for the
# library and the benchmarks, one for all test executables.
option(TVLO_PCH "Precompiled headers" OFF)
set(TVLO_PCH_DIR ${CMAKE_SOURCE_DIR}/cmake/pch)
function(tvlo_app_pch target)
  if(TVLO_PCH)
    target_precompile_headers(${target} PRIVATE ${TVLO_PCH_DIR}/app_pch.h)
  endif()
endfunction()
function(tvlo_test_pch target)
  if(TVLO_PCH)
    target_include_directories(${target} PRIVATE ${TVLO_PCH_DIR})
    target_precompile_headers(${target} PRIVATE ${TVLO_PCH_DIR}/test_pch.h)
  endif()
endfunction()
function(tvlo_reuse_pch target from)
  if(TVLO_PCH)
    target_precompile_headers(${target} REUSE_FROM ${from})
  endif()
endfunction()
message(STATUS "Unity builds: ${TVLO_UNITY}; precompiled headers: ${TVLO_PCH}")
