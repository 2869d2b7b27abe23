# All warnings on our own code only (never on GoogleTest, GTK or system
# headers); errors with ZOR514_WERROR.
function(zor514_warnings target)
  if(MSVC)
    target_compile_options(${target} PRIVATE /W4 $<$<BOOL:${ZOR514_WERROR}>:/WX>)
  else()
    target_compile_options(${target} PRIVATE -Wall -Wextra $<$<BOOL:${ZOR514_WERROR}>:-Werror>)
  endif()
endfunction()
