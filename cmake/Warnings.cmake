# Warnings are always on. Treating them as errors is for the developer presets and CI (the
# option below, which the presets turn on); a distribution's or a user's own build with other
# compilers and flags must not stop on a new compiler's opinion.
option(ORLUNE_WERROR "Treat the project's warnings as errors" OFF)

# Applied to the project's own targets only; system headers stay quiet.
function(orlune_warnings target)
  target_compile_options(${target} PRIVATE
    -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wold-style-cast
    -Wcast-align -Woverloaded-virtual -Wnull-dereference -Wimplicit-fallthrough)
  if(ORLUNE_WERROR)
    target_compile_options(${target} PRIVATE -Werror
      # GCC 12's optimiser reports these falsely inside libstdc++'s own string, optional and
      # shared_ptr code (GCC bugs 105329, 105651): visible in optimised builds, not fatal. Clang
      # (the fuzz preset) knows neither the bugs nor these options.
      $<$<AND:$<CXX_COMPILER_ID:GNU>,$<NOT:$<CONFIG:Debug>>>:-Wno-error=restrict -Wno-error=maybe-uninitialized
                               -Wno-error=stringop-overflow -Wno-error=array-bounds
                               -Wno-error=null-dereference>)
  endif()
endfunction()
