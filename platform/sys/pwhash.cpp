/*
 * Makes and checks password digests with libsodium. Calls that hand work to the library first make
 * sure it is initialised. An atomic flag picks the cost of new digests, while a check takes its
 * cost from the digest text.
 */
#include "platform/sys/pwhash.h"

#include <sodium.h>

#include <atomic>
#include <cstring>

static_assert(crypto_pwhash_STRBYTES <= PASSWORD_DIGEST_SIZE, "a digest fits its buffer");

namespace {
std::atomic<int> g_minimal{0};

bool ready() {
    // The static local runs sodium_init once, even with several threads arriving together, and a
    // failure is remembered for later calls.
    static const int state = sodium_init();  // 0 first time, 1 already, -1 failed
    return state >= 0;
}
}  // namespace

int PasswordHash(const char* password, char* digest) {
    if (!digest) return -1;
    digest[0] = '\0';
    if (!password || !ready()) return -1;
    bool minimal = g_minimal.load() != 0;
    unsigned long long ops = minimal ? crypto_pwhash_OPSLIMIT_MIN : crypto_pwhash_OPSLIMIT_INTERACTIVE;
    size_t mem = minimal ? crypto_pwhash_MEMLIMIT_MIN : crypto_pwhash_MEMLIMIT_INTERACTIVE;
    char out[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str(out, password, std::strlen(password), ops, mem) != 0) return -1;
    std::memcpy(digest, out, sizeof out);
    sodium_memzero(out, sizeof out);
    return 0;
}

int PasswordVerify(const char* digest, const char* password) {
    if (!digest || !password || !IsPasswordDigest(digest) || !ready()) return 0;
    return crypto_pwhash_str_verify(digest, password, std::strlen(password)) == 0 ? 1 : 0;
}

int IsPasswordDigest(const char* text) {
    // The length limit leaves room for the NUL: 127 characters pass, 128 do not.
    return text && std::strncmp(text, "$argon2", 7) == 0 && std::strlen(text) < PASSWORD_DIGEST_SIZE ? 1 : 0;
}

void SecureWipe(void* bytes, size_t count) {
    if (bytes && count && ready()) sodium_memzero(bytes, count);
}

void SetPasswordHashCost(int minimal) { g_minimal.store(minimal ? 1 : 0); }
