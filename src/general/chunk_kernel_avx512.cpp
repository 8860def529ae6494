// The chunk kernel for AVX-512F (eight doubles per vector: a chunk's lanes in
// one register), compiled with -mavx512f and called only where the processor
// has it.
#define KELVARA_KERNEL_NAMESPACE avx512
#include "general/chunk_kernel.inc"
