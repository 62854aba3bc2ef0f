// Eight floats operated on lane by lane: each lane is an ordinary IEEE float product or sum, so a
// loop over eight independent sums gives exactly what eight scalar loops give.
//
// OSTREL_WIDE_CLONES asks GCC on x86-64 for an AVX2 clone of a routine besides the baseline one
// (the same operations on wider registers; no FMA, since contraction is off). Helpers marked
// OSTREL_INLINE are always inlined, so each clone compiles them for its own vectors.
#ifndef OSTREL_KERNEL_FLOAT8_H
#define OSTREL_KERNEL_FLOAT8_H

#include <cstring>

// (Not under ThreadSanitizer, whose instrumented clone resolvers run before its runtime starts.)
#if defined(__GNUC__) && defined(__x86_64__) && !defined(__clang__) && !defined(__SANITIZE_THREAD__)
#define OSTREL_WIDE_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define OSTREL_WIDE_CLONES
#endif
#if defined(__GNUC__)
#define OSTREL_INLINE inline __attribute__((always_inline))
#else
#define OSTREL_INLINE inline
#endif

#if defined(__GNUC__)
typedef float Float8 __attribute__((vector_size(32)));
#else
struct Float8 {
    float af[8];
};

inline Float8 operator*(float f, const Float8 &v)
{
    Float8 r;
    for (int i = 0; i < 8; i++)
        r.af[i] = f * v.af[i];
    return r;
}

inline Float8 operator+(const Float8 &a, const Float8 &b)
{
    Float8 r;
    for (int i = 0; i < 8; i++)
        r.af[i] = a.af[i] + b.af[i];
    return r;
}

inline Float8 &operator+=(Float8 &a, const Float8 &b)
{
    a = a + b;
    return a;
}
#endif

OSTREL_INLINE Float8 Load8(const float *pf)
{
    Float8 v;
    std::memcpy(&v, pf, sizeof v);
    return v;
}

OSTREL_INLINE void Store8(float *pf, Float8 v)
{
    std::memcpy(pf, &v, sizeof v);
}

OSTREL_INLINE Float8 Zero8()
{
    Float8 v;
    std::memset(&v, 0, sizeof v);
    return v;
}

#endif
