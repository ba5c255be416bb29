// Curve point formulas shared by the general and the fixed-size field backends, and the window
// steps of the scalar multiplication.
#ifndef EC_EC_FORMULAS_H
#define EC_EC_FORMULAS_H

#include "ec/ec_field.h"

namespace ec {

// ---- Point formulas ----------------------------------------------------------------------

template <class F> void set_infinity(F &f, typename F::Point &P)
{
    P.marker = EC_INFINITY;
    f.copy(f.X(P), f.one());
    f.copy(f.Y(P), f.one());
}

template <class F> void copy_point(F &f, typename F::Point &P, typename F::Point &Q)
{
    if (&P == &Q)
        return;
    Q.marker = P.marker;
    f.copy(f.X(Q), f.X(P));
    f.copy(f.Y(Q), f.Y(P));
    if (P.marker == EC_GENERAL)
        f.copy(f.Z(Q), f.Z(P));
}

template <class F> void negate_point(F &f, typename F::Point &P)
{
    if (P.marker != EC_INFINITY && !f.is_zero(f.Y(P)))
        f.neg(f.Y(P), f.Y(P));
}

template <class F> void double_point(F &f, typename F::Point &P)
{
    if (P.marker == EC_INFINITY)
        return;
    if (f.is_zero(f.Y(P))) {
        set_infinity(f, P);
        return;
    }
    auto &&X = f.X(P);
    auto &&Y = f.Y(P);
    auto &&Z = f.Z(P);
    auto &&t0 = f.tmp(0);
    auto &&t1 = f.tmp(1);
    auto &&t2 = f.tmp(2);
    auto &&t3 = f.tmp(3);

    if (f.affine()) {
        // lambda = (3x^2 + a) / 2y; x' = lambda^2 - 2x; y' = lambda (x - x') - y
        f.sqr(t0, X);
        f.mul_int(t0, t0, 3);
        f.add(t0, t0, f.a());
        f.add(t1, Y, Y);
        if (!f.div(t2, t0, t1)) {
            set_infinity(f, P);
            return;
        }
        f.sqr(t0, t2);
        f.sub(t0, t0, X);
        f.sub(t0, t0, X);
        f.sub(t1, X, t0);
        f.mul(t1, t2, t1);
        f.sub(Y, t1, Y);
        f.copy(X, t0);
        P.marker = EC_NORMALISED;
        return;
    }

    // Jacobian doubling; Z^2 is one for a normalised point. The terms come from 2Y so that no
    // small multiples are needed: (2Y)^2 X = 4 X Y^2 = S, (2Y)^4 / 2 = 8 Y^4, 2Y Z = Z'. The
    // steps are ordered so that independent products sit side by side and those that need only
    // X and Z (ready before Y in a chain of doublings) come first: about a fifth faster on the
    // fixed-size kernels, the same values.
    const bool norm = P.marker == EC_NORMALISED;
    if (!norm)
        f.sqr(t0, Z);
    auto &&z2 = norm ? f.one() : t0;
    auto &&t4 = f.tmp(4);
    f.add(t2, Y, Y); // 2Y
    if (f.a_size() == -3) {
        f.sub(t1, X, z2); // M = 3 (X - Z^2)(X + Z^2)
        f.add(t0, X, z2);
        f.sqr(t3, t2); // 4Y^2
        f.mul(t1, t1, t0);
    } else {
        f.sqr(t3, t2);
        f.sqr(t1, X); // M = 3 X^2 + a Z^4
        f.mul_int(t1, t1, 3);
        if (f.a_size() != 0) {
            f.sqr(t4, z2);
            f.mul_a(t4, t4);
            f.add(t1, t1, t4);
        }
    }
    f.mul(t4, X, t3); // S
    if (f.a_size() == -3)
        f.mul_int(t1, t1, 3);
    f.note_denominator(t2);
    if (norm) // Z' = 2Y Z
        f.copy(Z, t2);
    else
        f.mul(Z, t2, Z);
    f.add(t0, t4, t4);
    f.sqr(X, t1);     // X' = M^2 - 2S
    f.sqr(t3, t3);    // 16 Y^4
    f.sub(X, X, t0);
    f.half(t3, t3);   // 8 Y^4
    f.sub(t4, t4, X); // Y' = M (S - X') - 8 Y^4
    f.mul(t4, t1, t4);
    f.sub(Y, t4, t3);
    P.marker = EC_GENERAL;
}

enum class Sum { added, need_double, infinity };

// Q = Q + P for two different records, neither at infinity. Q is untouched when the points
// turn out equal, so the caller can double it.
template <class F> Sum add_points(F &f, typename F::Point &P, typename F::Point &Q)
{
    auto &&t0 = f.tmp(0);
    auto &&t1 = f.tmp(1);
    auto &&t2 = f.tmp(2);

    if (f.affine()) {
        f.sub(t0, f.X(P), f.X(Q)); // H
        f.sub(t1, f.Y(P), f.Y(Q)); // R
        if (f.is_zero(t0)) {
            if (f.is_zero(t1))
                return Sum::need_double;
            set_infinity(f, Q);
            return Sum::infinity;
        }
        if (!f.div(t2, t1, t0)) { // lambda = R / H
            set_infinity(f, Q);
            return Sum::infinity;
        }
        f.sqr(t0, t2); // x' = lambda^2 - xP - xQ
        f.sub(t0, t0, f.X(P));
        f.sub(t0, t0, f.X(Q));
        f.sub(t1, f.X(Q), t0); // y' = lambda (xQ - x') - yQ
        f.mul(t1, t2, t1);
        f.sub(f.Y(Q), t1, f.Y(Q));
        f.copy(f.X(Q), t0);
        Q.marker = EC_NORMALISED;
        return Sum::added;
    }

    auto &&t3 = f.tmp(3);
    auto &&t4 = f.tmp(4);
    auto &&t5 = f.tmp(5);
    const bool pn = P.marker == EC_NORMALISED;
    const bool qn = Q.marker == EC_NORMALISED;
    // U2 = XQ ZP^2 and S2 = YQ ZP^3 in t1, t3; U1 = XP ZQ^2 and S1 = YP ZQ^3 in t0, t2. As in
    // the doubling, the order lets independent products overlap; the values are the same.
    if (!qn) {
        f.sqr(t2, f.Z(Q));
        f.mul(t0, f.X(P), t2);
        f.mul(t2, t2, f.Z(Q));
    }
    if (!pn) {
        f.sqr(t3, f.Z(P));
        f.mul(t1, f.X(Q), t3);
        f.mul(t3, t3, f.Z(P));
        f.mul(t3, f.Y(Q), t3);
    }
    auto &&U2 = pn ? f.X(Q) : t1;
    auto &&S2 = pn ? f.Y(Q) : t3;
    auto &&U1 = qn ? f.X(P) : t0;
    auto &&S1 = qn ? f.Y(P) : t2;
    f.sub(t4, U2, U1); // H
    if (!qn)
        f.mul(t2, f.Y(P), t2);
    f.sqr(t1, t4);     // H^2 (U2 is spent)
    f.sub(t5, S2, S1); // R
    if (f.is_zero(t4)) {
        if (f.is_zero(t5))
            return Sum::need_double;
        set_infinity(f, Q);
        return Sum::infinity;
    }
    f.note_denominator(t4);
    // From here Q may be overwritten. With V = U1 H^2, T = H^2 (U1 + U2) = 2V + H^3 and
    // (R (T - 2X') - H^3 (S1 + S2)) / 2 = R (V - X') - S1 H^3: the same X' and Y' with the
    // same products, fewer sums and no halving.
    f.mul(t3, t1, t4); // H^3 (S2 is spent)
    f.mul(t1, U1, t1); // V
    if (pn && qn)
        f.copy(f.Z(Q), t4); // Z' = ZP ZQ H, leaving out factors that are one
    else if (pn)
        f.mul(f.Z(Q), f.Z(Q), t4);
    else if (qn)
        f.mul(f.Z(Q), f.Z(P), t4);
    else {
        f.mul(f.Z(Q), f.Z(P), f.Z(Q));
        f.mul(f.Z(Q), f.Z(Q), t4);
    }
    f.sqr(f.X(Q), t5); // X' = R^2 - H^3 - 2V
    f.mul(t0, S1, t3); // S1 H^3 (U1 is spent)
    f.sub(f.X(Q), f.X(Q), t3);
    f.add(t4, t1, t1);
    f.sub(f.X(Q), f.X(Q), t4);
    f.sub(t1, t1, f.X(Q)); // Y' = R (V - X') - S1 H^3
    f.mul(t1, t5, t1);
    f.sub(f.Y(Q), t1, t0);
    Q.marker = EC_GENERAL;
    return Sum::added;
}

template <class F> int add_point(F &f, typename F::Point &P, typename F::Point &Q)
{
    if (&P == &Q) {
        double_point(f, Q);
        return Q.marker == EC_INFINITY ? 0 : 2;
    }
    if (Q.marker == EC_INFINITY) {
        copy_point(f, P, Q);
        return 1;
    }
    if (P.marker == EC_INFINITY)
        return 1;
    if (add_points(f, P, Q) == Sum::need_double) {
        double_point(f, Q);
        return 2;
    }
    return Q.marker == EC_INFINITY ? 0 : 1;
}

template <class F> int sub_point(F &f, typename F::Point &P, typename F::Point &Q)
{
    if (&P == &Q) {
        set_infinity(f, Q);
        return 0;
    }
    if (P.marker == EC_INFINITY)
        return 1;
    negate_point(f, P);
    int r = add_point(f, P, Q);
    negate_point(f, P);
    return r;
}

template <class F> int normalise_point(F &f, typename F::Point &P)
{
    if (f.affine() || P.marker != EC_GENERAL)
        return 1;
    auto &&w = f.tmp(0);
    auto &&w2 = f.tmp(1);
    if (!f.invert(w, f.Z(P))) {
        set_infinity(f, P);
        return 0;
    }
    f.sqr(w2, w);
    f.mul(f.X(P), f.X(P), w2);
    f.mul(w2, w2, w);
    f.mul(f.Y(P), f.Y(P), w2);
    f.copy(f.Z(P), f.one());
    P.marker = EC_NORMALISED;
    return 1;
}

// m <= EC_MAX_BATCH points; work holds m residues for the inverses.
template <class F>
int normalise_points(F &f, int m, typename F::Handle work[], typename F::Point *P[])
{
    using Handle = typename F::Handle;
    if (m > EC_MAX_BATCH)
        return 0;
    if (m <= 0 || f.affine())
        return 1;
    bool any_infinity = false;
    for (int i = 0; i < m; i++)
        any_infinity = any_infinity || P[i]->marker == EC_INFINITY;
    if (any_infinity) {
        int ok = 1;
        for (int i = 0; i < m; i++)
            ok &= normalise_point(f, *P[i]);
        return ok;
    }
    Handle z[EC_MAX_BATCH];
    for (int i = 0; i < m; i++)
        z[i] = P[i]->marker == EC_NORMALISED ? f.handle(f.one()) : f.handle(f.Z(*P[i]));
    if (!f.batch_invert(m, z, work)) {
        // A product that is not invertible: the points one by one find the culprit (error 28,
        // that point at infinity). The fast backend has set `failed` and is redone anyway.
        if (f.failed || f.error_raised())
            return 0;
        int ok = 1;
        for (int i = 0; i < m; i++)
            ok &= normalise_point(f, *P[i]);
        return ok;
    }
    auto &&w2 = f.tmp(1);
    for (int i = 0; i < m; i++) {
        auto &&w = f.at(work[i]);
        f.sqr(w2, w);
        f.mul(f.X(*P[i]), f.X(*P[i]), w2);
        f.mul(w2, w2, w);
        f.mul(f.Y(*P[i]), f.Y(*P[i]), w2);
        f.copy(f.Z(*P[i]), f.one());
        P[i]->marker = EC_NORMALISED;
    }
    return 1;
}

// Bits of the scalar e (magnitude) and of h = 3e, least significant word first.
struct ScalarBits {
    const std::uint32_t *e;
    int elen;
    const std::uint32_t *h;
    int hlen;
    int hbits;
    static int bit(const std::uint32_t *w, int len, int i)
    {
        return (i >> 5) < len ? static_cast<int>((w[i >> 5] >> (i & 31)) & 1) : 0;
    }
    // The signed digit of the non-adjacent form at position i (weight 2^(i-1)).
    int digit(int i) const { return bit(h, hlen, i) - bit(e, elen, i); }
};

// The window at position i: nbs positions with odd value v (|v| <= 15) followed by nzs zero
// positions; a zero digit is a window of one position and value 0.
inline void naf_window(const ScalarBits &b, int i, int &nbs, int &nzs, int &v)
{
    v = b.digit(i);
    nbs = 1;
    nzs = 0;
    if (v == 0)
        return;
    for (int j = i - 1; j >= 1; j--) {
        const int next = 2 * v + b.digit(j);
        nbs++;
        if (next > 15 || next < -15) {
            if (next & 1)
                nbs--; // an odd value that is too big gives the position back
            else
                v = next; // an even one loses its zero bits below
            break;
        }
        v = next;
    }
    // |2v + d| >= 2|v| - 1 >= 1, so v is never 0 here and the loop ends.
    while ((v & 1) == 0) {
        v /= 2;
        nbs--;
        nzs++;
    }
}

// T[1..7] = 3P, 5P, ..., 15P from T[0] = P (normalised) and T[7] = D = 2P (general) by co-Z
// additions: P is first brought to D's Z, and each sum X3 = D + T comes out with the same Z as
// the updated D, so a step is 5M + 2S instead of a general addition's 12M + 4S. The table is
// normalised next, and its affine points are the same whichever way they were summed. Gives up
// (false, T[0] and T[7] untouched) when a sum would be exceptional (equal abscissas: D = +-T);
// the general additions then deal with it.
template <class F> bool odd_multiples_coz(F &f, typename F::Point *T[8])
{
    using Elem = typename F::Elem;
    const auto &P = *T[0];
    const auto &D = *T[7];
    if (P.marker != EC_NORMALISED || D.marker != EC_GENERAL)
        return false;
    Elem z = D.Z, dx = D.X, dy = D.Y, px, py, h, a, b, c, e, t;
    f.sqr(t, z);
    f.mul(px, P.X, t);
    f.mul(t, t, z);
    f.mul(py, P.Y, t);
    bool ok = true;
    for (int i = 1; i <= 7 && ok; i++) {
        // (X1, Y1) = D, (X2, Y2) = the last multiple, both over z.
        f.sub(h, px, dx);
        if (f.is_zero(h)) {
            ok = false;
            break;
        }
        f.sqr(a, h);        // A = (X2 - X1)^2
        f.sub(e, py, dy);   // Y2 - Y1
        f.mul(b, dx, a);    // B = X1 A
        f.mul(c, px, a);    // C = X2 A
        f.mul(z, z, h);     // Z3 = z (X2 - X1)
        f.sqr(t, e);        // (Y2 - Y1)^2
        f.sub(a, c, b);
        f.mul(dy, dy, a);   // E = Y1 (C - B): D's new Y; its new X is B
        f.sub(t, t, b);     // X3 = (Y2 - Y1)^2 - B - C
        f.sub(px, t, c);
        f.sub(t, b, px);    // Y3 = (Y2 - Y1)(B - X3) - E
        f.mul(t, e, t);
        f.sub(py, t, dy);
        dx = b;
        auto &Q = *T[i];
        Q.marker = EC_GENERAL;
        Q.X = px;
        Q.Y = py;
        Q.Z = z;
    }
    for (Elem *v : {&z, &dx, &dy, &px, &py, &h, &a, &b, &c, &e, &t})
        nrv_secure_wipe(v, sizeof *v);
    return ok;
}

// Steps 4 to 6 of the scalar multiplication: R holds +-P on entry and e*P on exit; T is the
// table of 8 points, work 8 residues for its normalisation.
template <class F>
int mul_window(F &f, BNUM_CALLBACK callback, const ScalarBits &bits, typename F::Point &R,
               typename F::Point *T[8], typename F::Handle work[8])
{
    copy_point(f, R, *T[0]);
    copy_point(f, *T[0], *T[7]);
    double_point(f, *T[7]); // D = 2R, kept in T[7] while the odd multiples are built
    bool built = false;
    if constexpr (requires { F::fixed_size; })
        built = !f.affine() && !f.track_denominators && odd_multiples_coz(f, T);
    if (!built) {
        for (int i = 1; i <= 6; i++) {
            copy_point(f, *T[i - 1], *T[i]);
            add_point(f, *T[7], *T[i]);
        }
        add_point(f, *T[6], *T[7]);
    }
    normalise_points(f, 8, work, T);

    set_infinity(f, R);
    int count = 0;
    for (int i = bits.hbits - 1; i >= 1;) {
        if (callback)
            callback();
        int nbs, nzs, v;
        naf_window(bits, i, nbs, nzs, v);
        for (int k = 0; k < nbs; k++)
            double_point(f, R);
        if (v > 0)
            add_point(f, *T[v / 2], R);
        else if (v < 0)
            sub_point(f, *T[(-v) / 2], R);
        if (v != 0)
            count++;
        for (int k = 0; k < nzs; k++)
            double_point(f, R);
        i -= nbs + nzs;
    }
    return count;
}

} // namespace ec

#endif
