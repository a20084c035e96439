// One-way password digests (libsodium's crypto_pwhash: Argon2id, salted,
// slow on purpose). A digest is a printable ASCII text of fewer than
// PASSWORD_DIGEST_SIZE bytes that starts with "$argon2"; it carries its salt
// and its cost, so a digest made under one cost verifies under any other.
#pragma once
#include <cstddef>

constexpr int PASSWORD_DIGEST_SIZE = 128;

// The digest of the password into digest (PASSWORD_DIGEST_SIZE bytes).
// 0, or -1 when the library could not make one (digest then "").
int PasswordHash(const char* password, char* digest);
// 1 when the password is the one the digest was made from, else 0 (also for
// a text that is no digest).
int PasswordVerify(const char* digest, const char* password);
// 1 when the text has the form of a digest.
int IsPasswordDigest(const char* text);
// Overwrites the bytes so that the compiler cannot drop the write.
void SecureWipe(void* bytes, size_t count);
// 1: the least cost the library allows, for tests that make many digests;
// 0 (the default): the interactive cost.
void SetPasswordHashCost(int minimal);
