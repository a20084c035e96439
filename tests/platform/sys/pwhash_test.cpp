#include "platform/sys/pwhash.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

// A digest verifies its own password only, is salted (two digests of one
// password differ), keeps its cost in itself, and holds nothing of the text.
TEST(PasswordDigest, SaltedOneWayAndVerifiedUnderAnyCost) {
    char a[PASSWORD_DIGEST_SIZE], b[PASSWORD_DIGEST_SIZE], c[PASSWORD_DIGEST_SIZE];
    SetPasswordHashCost(1);
    ASSERT_EQ(PasswordHash("Пароль 1", a), 0);
    ASSERT_EQ(PasswordHash("Пароль 1", b), 0);
    SetPasswordHashCost(0);
    ASSERT_EQ(PasswordHash("Пароль 1", c), 0);
    SetPasswordHashCost(1);
    EXPECT_EQ(IsPasswordDigest(a), 1);
    EXPECT_STRNE(a, b);
    EXPECT_STRNE(a, c);
    for (const char* d : {a, b, c}) {
        EXPECT_EQ(PasswordVerify(d, "Пароль 1"), 1);
        EXPECT_EQ(PasswordVerify(d, "пароль 1"), 0);
        EXPECT_EQ(PasswordVerify(d, "Пароль 1 "), 0);
        EXPECT_EQ(PasswordVerify(d, ""), 0);
        EXPECT_EQ(std::string(d).find("Пароль"), std::string::npos);
    }
    // what is no digest never matches, not even its own text
    EXPECT_EQ(IsPasswordDigest("Пароль 1"), 0);
    EXPECT_EQ(PasswordVerify("Пароль 1", "Пароль 1"), 0);
    EXPECT_EQ(PasswordVerify("", ""), 0);
    char wiped[8] = "секрет";
    SecureWipe(wiped, sizeof wiped);
    for (char ch : wiped) EXPECT_EQ(ch, 0);
}
