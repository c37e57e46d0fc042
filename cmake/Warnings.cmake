# Every target of ours calls tide_warnings(<target>) so that the flags stay the same everywhere.
function(tide_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor
                                           -Wcast-align -Wunused -Woverloaded-virtual
                                           -Wimplicit-fallthrough)
  if(TIDE_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
