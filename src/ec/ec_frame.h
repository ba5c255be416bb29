// An engine frame (bignum/bnum_guard.h) with one block of curve points beside its numbers,
// released together (points, numbers, then the context) when the scope ends or on close().
#ifndef EC_EC_FRAME_H
#define EC_EC_FRAME_H

#include "bignum/bnum_guard.h"
#include "ec/ec_point.h"

class EcFrame {
public:
    // The frame as BnumFrame makes it, then the points (none when that left an error: ok() is
    // then false).
    EcFrame(int digits, int base, BNUM_CALLBACK callback, int numbers, int points)
        : frame_(digits, base, callback, numbers)
    {
        if (points > 0 && frame_.made()) {
            points_ = bnum_ec_point_block_alloc(frame_.ctx(), points);
            npoints_ = points_ ? points : 0;
        }
        points_ok_ = points == 0 || points_;
    }
    EcFrame(const EcFrame &) = delete;
    EcFrame &operator=(const EcFrame &) = delete;
    ~EcFrame() { close(); }

    bool made() const { return frame_.made(); }
    bool ok() const { return frame_.ok() && points_ok_; }
    BNUMCTX *ctx() const { return frame_.ctx(); }
    BNUMCTX *operator->() const { return frame_.ctx(); }
    operator BNUMCTX *() const { return frame_.ctx(); }
    BNUM *at(int i) const { return frame_.at(i); }
    ECPOINT *point(int i) const { return bnum_ec_point_at(frame_.ctx(), points_, i); }

    // Releases everything now; returns the context's error number (0 when none, or no context).
    int close()
    {
        if (frame_.made())
            bnum_ec_point_block_free(frame_.ctx(), points_, npoints_);
        points_ = nullptr;
        npoints_ = 0;
        return frame_.close();
    }

private:
    BnumFrame frame_;
    void *points_ = nullptr;
    int npoints_ = 0;
    bool points_ok_ = false;
};

#endif
