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

# Unity builds: most of a unit's time is spent on the same Qt, json and QCoro headers and
# on instantiating the same coroutine and json templates, so batches of sources compile in
# a fraction of the time. Names in anonymous namespaces must therefore be unique within a
# target (a clash fails the build); a test executable whose files share file-local helper
# names opts out with NO_UNITY. Inside a batch the other sources count as headers, hence
# the silenced subobject-linkage warning.
option(TVLO_UNITY "Unity builds of the App library and the test executables" ON)
set(TVLO_UNITY_BATCH 8 CACHE STRING "Sources per unity unit")
function(tvlo_unity target)
  if(TVLO_UNITY)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${TVLO_UNITY_BATCH})
    target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
  endif()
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
