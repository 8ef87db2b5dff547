#include <gtest/gtest.h>

#include "audio/mix_kernels.h"

#if KESTRUNE_X86_KERNELS

// The mixer reads cpuid and the saved-register mask itself; the compiler's own
// feature table is the independent answer it must agree with on this machine.
TEST(ProcessorCheck, AgreesWithTheCompilersFeatureTable)
{
    __builtin_cpu_init();
    const bool avx2 = __builtin_cpu_supports("avx2");
    const bool avx512 = avx2 && __builtin_cpu_supports("avx512f") &&
                        __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512dq");
    EXPECT_EQ(processor_has_avx2(), avx2);
    EXPECT_EQ(processor_has_avx512(), avx512);
}

#endif
