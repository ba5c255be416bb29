// The Lua binding wipes an output slot only as far as the text it holds after a call, so every
// operation that writes a slot must write a text and nothing past its terminator. Each such
// operation runs here on buffers filled with a marker, over many inputs, and every byte past
// the terminator must still hold the marker; a row with a slot that no case covers fails.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "norva.h"
#include "wrap/binding.h"

namespace {

using Slots = std::vector<std::vector<char>>;

// One operation with slots: how many, and a call on them with inputs drawn from rng.
struct SlotCase {
    const char *name;
    int nslots;
    std::function<void(std::mt19937 &, NRVENV *, Slots &)> call;
};

// Either untouched, or a text whose terminator lies inside the slot with only marker past it.
void expect_text_only(const char *name, int k, const std::vector<char> &slot, char marker)
{
    const auto end = std::find(slot.begin(), slot.end(), '\0');
    if (end == slot.end()) {
        for (char ch : slot)
            ASSERT_EQ(ch, marker) << name << " slot " << k << ": bytes without a terminator";
        return;
    }
    for (auto it = end + 1; it != slot.end(); ++it)
        ASSERT_EQ(*it, marker) << name << " slot " << k << ": byte " << (it - slot.begin())
                               << " written past the text of " << (end - slot.begin()) << " bytes";
}

std::string random_text(std::mt19937 &rng)
{
    std::string s(rng() % 200, '\0');
    for (char &ch : s)
        ch = static_cast<char>(1 + rng() % 255);
    return s;
}

int any_int(std::mt19937 &rng)
{
    switch (rng() % 4) {
    case 0: return static_cast<int>(rng() % 300) - 20;
    case 1: return static_cast<int>(rng());
    case 2: return -1;
    default: return static_cast<int>(rng() % 4);
    }
}

const std::vector<SlotCase> &slot_cases()
{
    static const std::vector<SlotCase> cases = {
        {"nrv_get_verkey", 1,
         [](std::mt19937 &, NRVENV *, Slots &s) {
             int a, b, c, d;
             nrv_get_verkey(&a, &b, &c, &d, s[0].data());
         }},
        {"nrv_get_verstr", 1, [](std::mt19937 &, NRVENV *, Slots &s) { nrv_get_verstr(s[0].data()); }},
        {"nrv_get_errmsg", 1,
         [](std::mt19937 &rng, NRVENV *env, Slots &s) {
             nrv_get_errmsg(rng() % 2 ? env : nullptr, any_int(rng), s[0].data());
         }},
        {"nrv_gen_rkey", 1,
         [](std::mt19937 &rng, NRVENV *env, Slots &s) {
             const int base = rng() % 3 == 0 ? any_int(rng) : (rng() % 2 ? 32 : 64);
             nrv_gen_rkey(env, rng() % 2 ? -1 : any_int(rng), any_int(rng), base, s[0].data());
         }},
        {"nrv_gen_uuid", 1,
         [](std::mt19937 &rng, NRVENV *env, Slots &s) { nrv_gen_uuid(env, any_int(rng), s[0].data()); }},
        {"nrv_gen_product_id", 1,
         [](std::mt19937 &rng, NRVENV *env, Slots &s) {
             nrv_gen_product_id(env, any_int(rng), s[0].data());
         }},
        {"nrv_get_hash16", 1,
         [](std::mt19937 &rng, NRVENV *, Slots &s) {
             const std::string t = random_text(rng);
             nrv_get_hash16(t.c_str(), static_cast<int>(rng() % (t.size() + 1)), s[0].data());
         }},
        {"nrv_get_hash12", 1,
         [](std::mt19937 &rng, NRVENV *, Slots &s) {
             const std::string t = random_text(rng);
             nrv_get_hash12(t.c_str(), static_cast<int>(rng() % (t.size() + 1)), s[0].data());
         }},
        {"nrv_get_hash8", 1,
         [](std::mt19937 &rng, NRVENV *, Slots &s) {
             const std::string t = random_text(rng);
             nrv_get_hash8(t.c_str(), static_cast<int>(rng() % (t.size() + 1)), s[0].data());
         }},
        // Key texts of fresh pairs of several sizes, and of an environment without keys.
        {"nrv_get_keypair", 3,
         [](std::mt19937 &rng, NRVENV *env, Slots &s) {
             if (rng() % 8 == 0)
                 nrv_new_keypair(env, 784 + static_cast<int>(rng() % 400));
             nrv_get_keypair(env, s[0].data(), s[1].data(), s[2].data());
         }},
    };
    return cases;
}

TEST(BindingSlots, EveryRowWithASlotIsCovered)
{
    std::set<std::string> covered;
    for (const SlotCase &c : slot_cases())
        covered.insert(c.name);
    for (const wrap::Row *row = wrap::kRows; row->name; ++row) {
        if (std::strchr(row->kinds, 's')) {
            EXPECT_TRUE(covered.count(row->name)) << row->name << " writes a slot that no case checks";
        }
    }
}

TEST(BindingSlots, OperationsWriteNothingPastTheirText)
{
    std::mt19937 rng(std::random_device{}());
    int status = 0;
    NRVENV *env = nrv_create_env(784, 0, &status);
    ASSERT_NE(env, nullptr);
    ASSERT_EQ(status, 0);
    NRVENV *bare = nrv_create_env(100, 0, &status); // no key context
    for (const SlotCase &c : slot_cases()) {
        for (int round = 0; round < 64; ++round) {
            const char marker = round % 2 ? '\xA5' : '\x5A';
            Slots slots(c.nslots, std::vector<char>(wrap::kSlotSize, marker));
            c.call(rng, round % 16 == 15 ? bare : env, slots);
            for (int k = 0; k < c.nslots; ++k)
                expect_text_only(c.name, k, slots[k], marker);
            if (HasFatalFailure())
                break;
        }
    }
    nrv_delete_env(bare);
    nrv_delete_env(env);
}

} // namespace
