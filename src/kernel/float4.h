// Four-float lane vectors for tests and selections that must give exactly what the scalar code
// gives: comparisons lane by lane (false for a NaN, as in scalar code) and masks of whole bits.
// With GNU extensions they are the compiler's native 16-byte vectors; otherwise plain arrays.
#ifndef OSTREL_KERNEL_FLOAT4_H
#define OSTREL_KERNEL_FLOAT4_H

#include <cstdint>
#include <cstring>

#if defined(__GNUC__)
typedef float Float4 __attribute__((vector_size(16)));
typedef int32_t Int4 __attribute__((vector_size(16)));

inline Float4 Load4(const float *pf)
{
    Float4 v;
    std::memcpy(&v, pf, sizeof v);
    return v;
}

inline Float4 Splat4(float f) { return Float4{} + f; }

// -1 in the lanes where a < b (a <= b), else 0.
inline Int4 iLess4(Float4 a, Float4 b) { return a < b; }
inline Int4 iLessEqual4(Float4 a, Float4 b) { return a <= b; }

// 1 when every lane of the mask is set, when none is.
inline int iAll4(Int4 m) { return (m[0] & m[1] & m[2] & m[3]) != 0; }
inline int iNone4(Int4 m) { return (m[0] | m[1] | m[2] | m[3]) == 0; }

// The four floats at pf kept bit for bit where the mask is set, +0.0 elsewhere.
inline void KeepWhere4(float *pf, Int4 m)
{
    Int4 u;
    std::memcpy(&u, pf, sizeof u);
    u &= m;
    std::memcpy(pf, &u, sizeof u);
}
#else
struct Float4 {
    float af[4];
};
struct Int4 {
    int32_t ai[4];
};

inline Float4 Load4(const float *pf)
{
    Float4 v;
    std::memcpy(v.af, pf, sizeof v.af);
    return v;
}

inline Float4 Splat4(float f) { return Float4{{f, f, f, f}}; }

inline Int4 iLess4(Float4 a, Float4 b)
{
    Int4 m;
    for (int i = 0; i < 4; i++)
        m.ai[i] = a.af[i] < b.af[i] ? -1 : 0;
    return m;
}

inline Int4 iLessEqual4(Float4 a, Float4 b)
{
    Int4 m;
    for (int i = 0; i < 4; i++)
        m.ai[i] = a.af[i] <= b.af[i] ? -1 : 0;
    return m;
}

inline Int4 operator&(Int4 a, Int4 b)
{
    for (int i = 0; i < 4; i++)
        a.ai[i] &= b.ai[i];
    return a;
}

inline Int4 operator|(Int4 a, Int4 b)
{
    for (int i = 0; i < 4; i++)
        a.ai[i] |= b.ai[i];
    return a;
}

inline int iAll4(Int4 m) { return (m.ai[0] & m.ai[1] & m.ai[2] & m.ai[3]) != 0; }
inline int iNone4(Int4 m) { return (m.ai[0] | m.ai[1] | m.ai[2] | m.ai[3]) == 0; }

inline void KeepWhere4(float *pf, Int4 m)
{
    for (int i = 0; i < 4; i++) {
        int32_t u;
        std::memcpy(&u, pf + i, sizeof u);
        u &= m.ai[i];
        std::memcpy(pf + i, &u, sizeof u);
    }
}
#endif

// -1 in the lanes where lo < v < hi (never for a NaN), else 0.
inline Int4 iBetween4(Float4 v, Float4 lo, Float4 hi) { return iLess4(lo, v) & iLess4(v, hi); }

#endif
