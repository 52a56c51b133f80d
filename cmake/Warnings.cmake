# Applied to the project's own targets only; system headers stay quiet.
function(orlune_warnings target)
  target_compile_options(${target} PRIVATE
    -Wall -Wextra -Wpedantic -Werror -Wshadow -Wnon-virtual-dtor -Wold-style-cast
    -Wcast-align -Woverloaded-virtual -Wnull-dereference -Wimplicit-fallthrough
    # GCC 12's optimiser reports these falsely inside libstdc++'s own string and optional
    # code (GCC bugs 105329, 105651): keep them visible in optimised builds, not fatal.
    $<$<NOT:$<CONFIG:Debug>>:-Wno-error=restrict -Wno-error=maybe-uninitialized
                             -Wno-error=stringop-overflow -Wno-error=array-bounds>)
endfunction()
