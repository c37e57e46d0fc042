# Every target of ours calls tide_warnings(<target>) so that the flags stay the same everywhere.
function(tide_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor
                                           -Wcast-align -Wunused -Woverloaded-virtual
                                           -Wimplicit-fallthrough)
  # GCC 12 reports -Wrestrict inside libstdc++'s string concatenation once inlined: a known false
  # positive that says nothing about our code.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    target_compile_options(${target} PRIVATE -Wno-restrict)
  endif()
  if(TIDE_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
