# ccache, when present. The cache keys leave out the checkout's folder (base_dir, no hashed
# working directory, debug paths mapped to "."), so a fresh clone of the same commit in
# another folder builds from the cache. Depend mode takes the headers from the compiler's
# dependency file instead of running the preprocessor once more on a miss. Precompiled
# headers need the two sloppiness flags;
# the header files' times do not matter, their contents are hashed.
option(TVLO_CCACHE "Compile through ccache when it is installed" ON)
find_program(TVLO_CCACHE_PROGRAM ccache)
if(TVLO_CCACHE AND TVLO_CCACHE_PROGRAM)
  set(CMAKE_CXX_COMPILER_LAUNCHER
      env
      "CCACHE_BASEDIR=${CMAKE_SOURCE_DIR}"
      CCACHE_NOHASHDIR=1
      CCACHE_DEPEND=1
      CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
      ${TVLO_CCACHE_PROGRAM})
  message(STATUS "Compiler cache: ${TVLO_CCACHE_PROGRAM}")
else()
  message(STATUS "Compiler cache: none")
endif()
