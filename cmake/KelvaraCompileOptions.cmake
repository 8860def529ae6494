# Per-target compile options for everything that computes Kelvara's numbers.
#
# Results must agree to the last bit between debug and release builds and
# between platforms, so the compiler may neither contract a*b+c into a fused
# multiply-add nor reorder floating-point arithmetic. On 32-bit x86 the SSE2
# unit is used instead of the x87 stack (whose 80-bit intermediates would
# change last bits).
#
# KELVARA_PLAIN_ARITHMETIC builds the complex arithmetic's plain path (each
# part in turn) instead of its packed-double one on targets that have packed
# doubles, to check that both give the same bits (preset plain-arithmetic).
option(KELVARA_PLAIN_ARITHMETIC "Complex arithmetic without packed-double (SSE2) instructions" OFF)
function(kelvara_numeric_options target)
  target_compile_options(${target} PRIVATE
    $<$<OR:$<COMPILE_LANG_AND_ID:CXX,GNU,Clang,AppleClang>,$<COMPILE_LANG_AND_ID:C,GNU,Clang,AppleClang>>:
      -ffp-contract=off -fno-fast-math -Wall -Wextra>)
  if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(i[3-6]86|x86)$")
    target_compile_options(${target} PRIVATE -msse2 -mfpmath=sse)
  endif()
  if(KELVARA_PLAIN_ARITHMETIC)
    target_compile_definitions(${target} PRIVATE KELVARA_PLAIN_ARITHMETIC)
  endif()
endfunction()
