#pragma once
// The linked-app channel's cryptography over OpenSSL: random identifiers and
// keys, Base64 and AES-256-CBC. The companion application decrypts with the
// same key and vector, so the cipher and its text form are fixed.
#include <cstddef>
#include <string>
#include <vector>

// Source of random bytes: OpenSSL's RAND_bytes contract (1 on success).
using RandomBytesSource = int (*)(unsigned char* buffer, int count);

// A text of length characters from 0-9 A-Z a-z, each drawn from the random
// source without bias (bytes of 248 and above are drawn again). Throws
// std::runtime_error("Random generation failed") when the source fails.
std::string GenerateRandomString(std::size_t length);

// Standard Base64 (RFC 4648 alphabet, "=" filling), one line.
std::string Base64Encode(const unsigned char* bytes, std::size_t count);

// AES-256-CBC with PKCS #7 padding, key = the key's first 32 bytes, vector =
// the vector's first 16. out holds the cipher text, or nothing when the key
// is shorter than 32 bytes, the vector shorter than 16, or OpenSSL fails.
void AES256_CBC_Encrypt(const std::string& plain, std::vector<unsigned char>& out, const std::string& key,
                        const std::string& iv);

// Replaces the random source for the life of a scope (tests).
class ScopedRandomSource {
public:
    explicit ScopedRandomSource(RandomBytesSource source);
    ~ScopedRandomSource();
    ScopedRandomSource(const ScopedRandomSource&) = delete;
    ScopedRandomSource& operator=(const ScopedRandomSource&) = delete;

private:
    RandomBytesSource previous_;
};
