// The chunk kernel for AVX (four doubles per vector), compiled with -mavx and
// called only where the processor has AVX.
#define KELVARA_KERNEL_NAMESPACE avx
#include "general/chunk_kernel.inc"
