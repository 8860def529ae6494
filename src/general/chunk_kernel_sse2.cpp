// The chunk kernel for SSE2, the instruction set of every x86-64 processor
// (elsewhere: whatever the compiler's baseline is).
#define KELVARA_KERNEL_NAMESPACE sse2
#include "general/chunk_kernel.inc"
