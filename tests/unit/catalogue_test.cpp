// Catalogue lookups and the last-error state they leave in an environment.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "catalogue.h"
#include "environment.h"
#include "norva.h"

namespace {

// Only the error fields matter here, so a bare zero-filled record stands in for a created one.
struct BareEnv {
    NRVENV *env = static_cast<NRVENV *>(std::calloc(1, sizeof(NRVENV)));
    ~BareEnv() { std::free(env); }
};

TEST(Catalogue, RowsAscendAndEndWithoutMacroName)
{
    int rows = 0, last = -1;
    for (const NRVERRROW *r = nrv_error_catalogue; r->macro; ++r, ++rows) {
        EXPECT_GT(r->code, last);
        last = r->code;
        EXPECT_NE(nullptr, r->message);
    }
    EXPECT_EQ(34, rows);
    EXPECT_EQ(NRVPAR_NUMBER_OF_ERROR_CODES, last);
}

TEST(Catalogue, CodesWithoutRowGiveInvalidText)
{
    BareEnv b;
    for (int code : {5, 6, 7, 8, 10, 14, 18, 32, 33, 38, 44, 53, -1, NRV_STATUS_NOMEM}) {
        b.env->last_error = 0;
        EXPECT_STREQ("Invalid error code", nrv_errmsg(b.env, code)) << code;
        EXPECT_EQ(NRVERR_BAD_ERRORCODE, b.env->last_error);
        b.env->last_error = 0;
        EXPECT_STREQ("Invalid error code", nrv_errmacro(b.env, code)) << code;
        EXPECT_EQ(NRVERR_BAD_ERRORCODE, b.env->last_error);
        char area[80] = "untouched";
        EXPECT_EQ(NRVERR_BAD_ERRORCODE, nrv_get_errmsg(nullptr, code, area));
        EXPECT_STREQ("Invalid error code", area);
    }
}

TEST(Catalogue, FirstLookupBindsTheTableAndEveryLookupSetsLastError)
{
    BareEnv b;
    EXPECT_EQ(nullptr, b.env->errtab);
    nrv_set_lasterr(b.env, 12345);
    EXPECT_EQ(12345, b.env->last_error);
    EXPECT_STREQ("Error in allocating memory", nrv_errmsg(b.env, 2));
    EXPECT_EQ(nrv_error_catalogue, b.env->errtab);
    EXPECT_EQ(0, b.env->last_error);

    nrv_set_lasterr(b.env, -7);
    char area[80];
    EXPECT_EQ(0, nrv_get_errmsg(b.env, 26, area));
    EXPECT_STREQ("Key under operation is too short", area);
    EXPECT_EQ(0, b.env->last_error);
    EXPECT_EQ(NRVERR_INVALID_NULL, nrv_get_errmsg(b.env, 26, nullptr));
    EXPECT_EQ(NRVERR_INVALID_NULL, b.env->last_error);

    BareEnv fresh;
    EXPECT_EQ(NRVERR_INVALID_NULL, nrv_get_errmsg(fresh.env, 0, nullptr));
    EXPECT_EQ(nrv_error_catalogue, fresh.env->errtab);
}

TEST(Catalogue, LongestMessageFitsTheDocumentedArea)
{
    std::size_t longest = 0;
    for (const NRVERRROW *r = nrv_error_catalogue; r->macro; ++r)
        longest = std::max(longest, std::strlen(r->message));
    EXPECT_EQ(77u, longest);
    EXPECT_EQ(77u, std::strlen(nrv_errmsg(nullptr, NRVERR_BUFFER_TOO_LONG)));
}

TEST(Catalogue, NullEnvironmentChangesNothing)
{
    EXPECT_STREQ("No Errors", nrv_errmsg(nullptr, 0));
    EXPECT_STREQ("NRV_OK", nrv_errmacro(nullptr, 0));
    nrv_set_lasterr(nullptr, 5);
    EXPECT_EQ(nullptr, nrv_errctx(nullptr));
    BareEnv b;
    EXPECT_STREQ("", nrv_errctx(b.env));
}

} // namespace
