# One line registers a subsystem's test executable:
#   tvlo_add_test(NAME foundation [NO_UNITY] SOURCES a_test.cpp b_test.cpp [LIBS extra])
# Every test runs with the offscreen platform, a pinned time zone and its own
# application-support folder (the test main sets XDG_DATA_HOME per process).
function(tvlo_add_test)
  cmake_parse_arguments(T "NO_UNITY" "NAME" "SOURCES;LIBS" ${ARGN})
  set(exe tvlo_test_${T_NAME})
  add_executable(${exe} ${T_SOURCES})
  target_link_libraries(${exe} PRIVATE tvlo_test_support ${T_LIBS})
  tvlo_strict(${exe})
  tvlo_reuse_pch(${exe} tvlo_test_support)
  # QStrings print as text in every unit; with precompiled headers the header set carries it.
  if(NOT TVLO_PCH)
    target_compile_options(${exe} PRIVATE -include support/qt_printers.h)
  endif()
  if(NOT T_NO_UNITY)
    tvlo_unity(${exe})
  endif()
  include(GoogleTest)
  gtest_discover_tests(${exe}
    DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen;TZ=Asia/Shanghai;LANG=C.UTF-8"
               TIMEOUT 300)
endfunction()

function(tvlo_add_bench)
  cmake_parse_arguments(B "" "NAME" "SOURCES;LIBS" ${ARGN})
  set(exe tvlo_bench_${B_NAME})
  add_executable(${exe} ${B_SOURCES})
  target_link_libraries(${exe} PRIVATE tvlo_app benchmark::benchmark ${B_LIBS})
  target_include_directories(${exe} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  tvlo_strict(${exe})
  tvlo_reuse_pch(${exe} tvlo_app)
endfunction()
