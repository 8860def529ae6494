# Per-target compile options for everything that computes Kelvara's numbers.
#
# Results must agree to the last bit between debug and release builds and
# between platforms, so the compiler may neither contract a*b+c into a fused
# multiply-add nor reorder floating-point arithmetic. On 32-bit x86 the SSE2
# unit is used instead of the x87 stack (whose 80-bit intermediates would
# change last bits).
function(kelvara_numeric_options target)
  target_compile_options(${target} PRIVATE
    $<$<OR:$<COMPILE_LANG_AND_ID:CXX,GNU,Clang,AppleClang>,$<COMPILE_LANG_AND_ID:C,GNU,Clang,AppleClang>>:
      -ffp-contract=off -fno-fast-math -Wall -Wextra>)
  if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(i[3-6]86|x86)$")
    target_compile_options(${target} PRIVATE -msse2 -mfpmath=sse)
  endif()
endfunction()
