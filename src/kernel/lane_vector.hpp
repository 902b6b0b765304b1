// Lanes of doubles as GCC vectors: the operations beyond + - * / and the
// comparisons (which GCC's vector extensions give directly) that routines
// written once for a double and for a vector of doubles need. A comparison
// of vectors gives all ones or 0 per lane; mask_of turns it into the same
// unsigned lane masks that lane_math.hpp's scalar helpers use, and select
// blends on the bits, so that no step depends on relaxed IEEE semantics.
//
// Vectors wider than the machine's registers (8 doubles on AVX2, 4 on SSE2)
// are split by the compiler into register-wide operations on independent
// halves, which hides the latency of a term recurrence.
//
// Where the compiler is not GCC (Clang's vector comparisons give long long
// lanes, MSVC has no vector extensions) or the processor has no SSE2 (or
// HK_PORTABLE_LANES=1 asks for it), the same names stand for portable
// lanes: plain arrays of doubles whose operators loop over the lanes, with
// the comparisons' -1 / 0 lanes and the bitwise blends of the vectors. They
// compute what the vector code computes, lane for lane.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <type_traits>

#if !defined(HK_PORTABLE_LANES)
#if defined(__GNUC__) && !defined(__clang__) && defined(__SSE2__)
#define HK_PORTABLE_LANES 0
#else
#define HK_PORTABLE_LANES 1
#endif
#endif

#if !HK_PORTABLE_LANES
#include <emmintrin.h>
#if defined(__AVX__)
#include <immintrin.h>
#endif
#endif

// Forces a lambda inline where the compiler knows the GNU attribute (the
// standard attribute syntax has no place for it on a lambda).
#if defined(__GNUC__)
#define HK_ALWAYS_INLINE_LAMBDA __attribute__((always_inline))
#else
#define HK_ALWAYS_INLINE_LAMBDA
#endif

namespace hk::lane {

#if HK_PORTABLE_LANES

// N lanes of T; every operator acts lane by lane, as GCC's vectors do.
template <class T, int N>
struct Pack {
    T lane[N];
    T& operator[](int i) { return lane[i]; }
    const T& operator[](int i) const { return lane[i]; }
};

#define HK_PACK_BINARY(OP, R, VALUE)                                                   \
    template <class T, int N>                                                          \
    inline Pack<R, N> operator OP(const Pack<T, N>& a, const Pack<T, N>& b) {          \
        Pack<R, N> r;                                                                  \
        for (int i = 0; i < N; ++i) r[i] = VALUE(a[i] OP b[i]);                        \
        return r;                                                                      \
    }                                                                                  \
    template <class T, int N, class S, class = std::enable_if_t<std::is_arithmetic_v<S>>> \
    inline Pack<R, N> operator OP(const Pack<T, N>& a, S b) {                          \
        return a OP splat_pack<T, N>(b);                                               \
    }                                                                                  \
    template <class T, int N, class S, class = std::enable_if_t<std::is_arithmetic_v<S>>> \
    inline Pack<R, N> operator OP(S a, const Pack<T, N>& b) {                          \
        return splat_pack<T, N>(a) OP b;                                               \
    }

template <class T, int N, class S>
inline Pack<T, N> splat_pack(S v) {
    Pack<T, N> r;
    for (int i = 0; i < N; ++i) r[i] = T(v);
    return r;
}

// A comparison's lanes: all ones (-1) where it holds, 0 elsewhere.
inline std::int64_t comparison_lane(bool c) { return -std::int64_t(c); }

#define HK_PACK_ARITHMETIC(OP) HK_PACK_BINARY(OP, T, T)
#define HK_PACK_COMPARISON(OP) HK_PACK_BINARY(OP, std::int64_t, comparison_lane)
HK_PACK_ARITHMETIC(+)
HK_PACK_ARITHMETIC(-)
HK_PACK_ARITHMETIC(*)
HK_PACK_ARITHMETIC(/)
HK_PACK_ARITHMETIC(&)
HK_PACK_ARITHMETIC(|)
HK_PACK_ARITHMETIC(^)
HK_PACK_ARITHMETIC(<<)
HK_PACK_ARITHMETIC(>>)
HK_PACK_COMPARISON(<)
HK_PACK_COMPARISON(<=)
HK_PACK_COMPARISON(>)
HK_PACK_COMPARISON(>=)
HK_PACK_COMPARISON(==)
#undef HK_PACK_ARITHMETIC
#undef HK_PACK_COMPARISON
#undef HK_PACK_BINARY

#define HK_PACK_COMPOUND(OP)                                                           \
    template <class T, int N, class B>                                                 \
    inline Pack<T, N>& operator OP##=(Pack<T, N>& a, const B& b) {                     \
        return a = a OP b;                                                             \
    }
HK_PACK_COMPOUND(+)
HK_PACK_COMPOUND(-)
HK_PACK_COMPOUND(*)
HK_PACK_COMPOUND(/)
HK_PACK_COMPOUND(&)
HK_PACK_COMPOUND(|)
#undef HK_PACK_COMPOUND

template <class T, int N>
inline Pack<T, N> operator-(const Pack<T, N>& a) {
    Pack<T, N> r;
    for (int i = 0; i < N; ++i) r[i] = -a[i];
    return r;
}
template <class T, int N>
inline Pack<T, N> operator~(const Pack<T, N>& a) {
    Pack<T, N> r;
    for (int i = 0; i < N; ++i) r[i] = ~a[i];
    return r;
}

typedef Pack<double, 2> Doubles2;
typedef Pack<double, 4> Doubles4;
typedef Pack<double, 8> Doubles8;
#define HK_LANE_MASKS(N)                                                               \
    typedef Pack<std::uint64_t, N> Bits##N;                                            \
    typedef Pack<std::int64_t, N> Signed##N;

#else

typedef double Doubles2 __attribute__((vector_size(16)));
typedef double Doubles4 __attribute__((vector_size(32)));
typedef double Doubles8 __attribute__((vector_size(64)));
#define HK_LANE_MASKS(N)                                                               \
    typedef std::uint64_t Bits##N __attribute__((vector_size(8 * N)));                 \
    typedef std::int64_t Signed##N __attribute__((vector_size(8 * N)));

#endif

// Per vector type: its lane count, its unsigned lane masks (U), the signed
// lanes its comparisons give (I) and the vector of half its width.
template <class V>
struct LaneTraits {};
#define HK_LANE_TRAITS(N, HALF)                                                        \
    HK_LANE_MASKS(N)                                                                   \
    template <>                                                                        \
    struct LaneTraits<Doubles##N> {                                                    \
        static constexpr int n = N;                                                    \
        using D = Doubles##N;                                                          \
        using U = Bits##N;                                                             \
        using Half = HALF;                                                             \
    };                                                                                 \
    template <>                                                                        \
    struct LaneTraits<Bits##N> : LaneTraits<Doubles##N> {};                            \
    template <>                                                                        \
    struct LaneTraits<Signed##N> : LaneTraits<Doubles##N> {};
HK_LANE_TRAITS(2, double)
HK_LANE_TRAITS(4, Doubles2)
HK_LANE_TRAITS(8, Doubles4)
#undef HK_LANE_TRAITS
#undef HK_LANE_MASKS

// Two vectors side by side, each operation done on both: two independent
// dependency chains, which hide each other's latency in term recurrences.
template <class V>
struct Twin {
    V lo, hi;
};
template <class V>
struct LaneTraits<Twin<V>> {
    static constexpr int n = 2 * LaneTraits<V>::n;
    using D = Twin<typename LaneTraits<V>::D>;
    using U = Twin<typename LaneTraits<V>::U>;
    using Half = typename LaneTraits<V>::D;
};
template <class T>
struct IsTwin : std::false_type {};
template <class V>
struct IsTwin<Twin<V>> : std::true_type {};

#define HK_TWIN_BINARY(OP)                                                             \
    template <class V>                                                                 \
    inline auto operator OP(Twin<V> a, Twin<V> b) {                                    \
        return Twin<decltype(a.lo OP b.lo)>{a.lo OP b.lo, a.hi OP b.hi};               \
    }                                                                                  \
    template <class V, class S, class = std::enable_if_t<std::is_arithmetic_v<S>>>    \
    inline auto operator OP(Twin<V> a, S b) {                                          \
        return Twin<decltype(a.lo OP b)>{a.lo OP b, a.hi OP b};                        \
    }                                                                                  \
    template <class V, class S, class = std::enable_if_t<std::is_arithmetic_v<S>>>    \
    inline auto operator OP(S a, Twin<V> b) {                                          \
        return Twin<decltype(a OP b.lo)>{a OP b.lo, a OP b.hi};                        \
    }
HK_TWIN_BINARY(+)
HK_TWIN_BINARY(-)
HK_TWIN_BINARY(*)
HK_TWIN_BINARY(/)
HK_TWIN_BINARY(&)
HK_TWIN_BINARY(|)
HK_TWIN_BINARY(^)
HK_TWIN_BINARY(<<)
HK_TWIN_BINARY(>>)
HK_TWIN_BINARY(<)
HK_TWIN_BINARY(<=)
HK_TWIN_BINARY(>)
HK_TWIN_BINARY(>=)
HK_TWIN_BINARY(==)
#undef HK_TWIN_BINARY
#define HK_TWIN_COMPOUND(OP)                                                           \
    template <class V, class T>                                                        \
    inline Twin<V>& operator OP##=(Twin<V>& a, T b) {                                  \
        return a = a OP b;                                                             \
    }
HK_TWIN_COMPOUND(+)
HK_TWIN_COMPOUND(-)
HK_TWIN_COMPOUND(*)
HK_TWIN_COMPOUND(/)
HK_TWIN_COMPOUND(&)
HK_TWIN_COMPOUND(|)
#undef HK_TWIN_COMPOUND
template <class V>
inline Twin<V> operator-(Twin<V> a) {
    return {-a.lo, -a.hi};
}
template <class V>
inline Twin<V> operator~(Twin<V> a) {
    return {~a.lo, ~a.hi};
}

template <class V>
using MaskOf = typename LaneTraits<V>::U;
template <class V>
inline constexpr int lanes_of = LaneTraits<V>::n;
template <>
inline constexpr int lanes_of<double> = 1;

#if HK_PORTABLE_LANES
template <class T, int N>
inline Pack<std::uint64_t, N> bits_of(const Pack<T, N>& v) {
    Pack<std::uint64_t, N> u;
    std::memcpy(&u, &v, sizeof u);
    return u;
}
template <int N>
inline Pack<double, N> from_bits(const Pack<std::uint64_t, N>& u) {
    Pack<double, N> v;
    std::memcpy(&v, &u, sizeof v);
    return v;
}
// A comparison's lanes (-1 or 0) as unsigned masks.
template <int N>
inline Pack<std::uint64_t, N> mask_of(const Pack<std::int64_t, N>& c) {
    return bits_of(c);
}
#else
template <class V>
inline MaskOf<V> bits_of(V v) {
    return reinterpret_cast<MaskOf<V>>(v);
}
template <class U>
inline typename LaneTraits<U>::D from_bits(U u) {
    return reinterpret_cast<typename LaneTraits<U>::D>(u);
}
// A vector comparison's lanes (-1 or 0) as unsigned masks.
template <class I>
inline MaskOf<I> mask_of(I c) {
    return reinterpret_cast<MaskOf<I>>(c);
}
#endif
template <class V>
inline V select(MaskOf<V> mask, V a, V b) {
    return from_bits((bits_of(a) & mask) | (bits_of(b) & ~mask));
}

template <class V>
inline auto bits_of(Twin<V> v) {
    return Twin<MaskOf<V>>{bits_of(v.lo), bits_of(v.hi)};
}
template <class U>
inline auto from_bits(Twin<U> u) {
    return Twin<decltype(from_bits(u.lo))>{from_bits(u.lo), from_bits(u.hi)};
}
template <class I>
inline auto mask_of(Twin<I> c) {
    return Twin<MaskOf<I>>{mask_of(c.lo), mask_of(c.hi)};
}

// The low and high halves of a vector, and a vector from two halves.
template <class V>
inline void split(V v, typename LaneTraits<V>::Half& lo, typename LaneTraits<V>::Half& hi) {
    std::memcpy(&lo, &v, sizeof lo);
    std::memcpy(&hi, reinterpret_cast<const char*>(&v) + sizeof lo, sizeof hi);
}
template <class V>
inline V join(typename LaneTraits<V>::Half lo, typename LaneTraits<V>::Half hi) {
    V v;
    std::memcpy(&v, &lo, sizeof lo);
    std::memcpy(reinterpret_cast<char*>(&v) + sizeof lo, &hi, sizeof hi);
    return v;
}

// Whether any lane of a mask is set.
inline bool any(std::uint64_t m) { return m != 0; }
#if HK_PORTABLE_LANES
template <int N>
inline bool any(const Pack<std::uint64_t, N>& m) {
    std::uint64_t set = 0;
    for (int i = 0; i < N; ++i) set |= m[i];
    return set != 0;
}
#else
template <class U>
inline bool any(U m) {
    constexpr int n = lanes_of<U>;
    if constexpr (n == 2) {
        return _mm_movemask_pd(reinterpret_cast<__m128d>(m)) != 0;
#if defined(__AVX__)
    } else if constexpr (n == 4) {
        return _mm256_movemask_pd(reinterpret_cast<__m256d>(m)) != 0;
#endif
    } else {
        using H = typename LaneTraits<U>::Half;
        H lo, hi;
        split(from_bits(m), lo, hi);
        return any(bits_of(lo) | bits_of(hi));
    }
}
#endif

template <class U>
inline bool any(Twin<U> m) {
    return any(m.lo | m.hi);
}

// Whether every lane of a mask is set.
inline bool all(std::uint64_t m) { return m == ~std::uint64_t(0); }
template <class U>
inline bool all(U m) {
    return !any(~m);
}

// The larger of a and b lane by lane, as std::max: b where a < b, else a.
inline double larger_of(double a, double b) { return a < b ? b : a; }
template <class V>
inline V larger_of(V a, V b) {
#if HK_PORTABLE_LANES
    for (int i = 0; i < lanes_of<V>; ++i) a[i] = larger_of(a[i], b[i]);
    return a;
#else
    return a < b ? b : a;
#endif
}
template <class V>
inline Twin<V> larger_of(Twin<V> a, Twin<V> b) {
    return {larger_of(a.lo, b.lo), larger_of(a.hi, b.hi)};
}

// The smaller of a and b lane by lane, as std::min: b where b < a, else a.
inline double smaller_of(double a, double b) { return b < a ? b : a; }
template <class V>
inline V smaller_of(V a, V b) {
#if HK_PORTABLE_LANES
    for (int i = 0; i < lanes_of<V>; ++i) a[i] = smaller_of(a[i], b[i]);
    return a;
#else
    return b < a ? b : a;
#endif
}
template <class V>
inline Twin<V> smaller_of(Twin<V> a, Twin<V> b) {
    return {smaller_of(a.lo, b.lo), smaller_of(a.hi, b.hi)};
}

// The value v in every lane.
template <class V>
inline V splat(double v) {
    if constexpr (std::is_same_v<V, double>) {
        return v;
    } else if constexpr (IsTwin<V>::value) {
        return V{splat<decltype(V::lo)>(v), splat<decltype(V::lo)>(v)};
    } else {
        V r;
        for (int i = 0; i < lanes_of<V>; ++i) r[i] = v;
        return r;
    }
}

// Lane-wise square root, |v| and copysign, the IEEE operations of the scalar forms.
inline double sqrt_of(double v) { return std::sqrt(v); }
template <class V>
inline V sqrt_of(V v) {
    constexpr int n = lanes_of<V>;
#if HK_PORTABLE_LANES
    for (int i = 0; i < n; ++i) v[i] = std::sqrt(v[i]);
    return v;
#else
    if constexpr (n == 2) {
        return reinterpret_cast<V>(_mm_sqrt_pd(reinterpret_cast<__m128d>(v)));
#if defined(__AVX__)
    } else if constexpr (n == 4) {
        return reinterpret_cast<V>(_mm256_sqrt_pd(reinterpret_cast<__m256d>(v)));
#endif
    } else {
        typename LaneTraits<V>::Half lo, hi;
        split(v, lo, hi);
        return join<V>(sqrt_of(lo), sqrt_of(hi));
    }
#endif
}

template <class V>
inline Twin<V> sqrt_of(Twin<V> v) {
    return {sqrt_of(v.lo), sqrt_of(v.hi)};
}

inline constexpr std::uint64_t kSignBit = 0x8000000000000000ULL;

inline double abs_of(double v) { return std::fabs(v); }
template <class V>
inline V abs_of(V v) {
    return from_bits(bits_of(v) & ~kSignBit);
}

inline double copysign_of(double magnitude, double sign) { return std::copysign(magnitude, sign); }
template <class V>
inline V copysign_of(V magnitude, V sign) {
    return from_bits((bits_of(magnitude) & ~kSignBit) | (bits_of(sign) & kSignBit));
}

// Lanes to and from memory (unaligned is fine: the arrays are 32-byte aligned
// and the loads of one vector never cross a page the scalar loads would not).
// A Twin goes half by half: through one memcpy of the whole pair GCC keeps
// the pair in memory and moves it through general registers.
template <class V>
inline V load(const double* p) {
    if constexpr (IsTwin<V>::value) {
        using H = decltype(V::lo);
        return V{load<H>(p), load<H>(p + lanes_of<H>)};
    } else {
        V v;
        std::memcpy(&v, p, sizeof v);
        return v;
    }
}
template <class V>
inline void store(double* p, V v) {
    if constexpr (IsTwin<V>::value) {
        store(p, v.lo);
        store(p + lanes_of<decltype(v.lo)>, v.hi);
    } else {
        std::memcpy(p, &v, sizeof v);
    }
}

// table[index] lane by lane.
inline double gather(const double* table, std::uint64_t index) { return table[index]; }
template <class U>
inline typename LaneTraits<U>::D gather(const double* table, U index) {
    typename LaneTraits<U>::D v;
    for (int i = 0; i < lanes_of<U>; ++i) v[i] = table[index[i]];
    return v;
}

template <class U>
inline auto gather(const double* table, Twin<U> index) {
    return Twin<decltype(gather(table, index.lo))>{gather(table, index.lo), gather(table, index.hi)};
}

// Lane i of v (i < lanes_of<V>).
inline double lane_at(double v, int) { return v; }
template <class V>
inline double lane_at(V v, int i) {
    return v[i];
}
template <class V>
inline double lane_at(Twin<V> v, int i) {
    return i < lanes_of<V> ? lane_at(v.lo, i) : lane_at(v.hi, i - lanes_of<V>);
}

}  // namespace hk::lane
