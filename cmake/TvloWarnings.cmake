# Strict flags from day one; QT_NO_KEYWORDS keeps Qt's macros out of our names.
function(tvlo_strict target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wshadow=local)
  target_compile_definitions(${target} PRIVATE QT_NO_KEYWORDS)
endfunction()
