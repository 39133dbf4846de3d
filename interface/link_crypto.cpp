/*
 * Supplies the channel's cryptography on OpenSSL: GenerateRandomString turns random bytes into
 * letters and digits, while Base64Encode and AES256_CBC_Encrypt wrap EVP calls. The random source
 * is a process-wide atomic function pointer, RAND_bytes by default, which ScopedRandomSource swaps
 * in for a scope and restores on exit.
 */
#include "interface/link_crypto.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <atomic>
#include <limits>
#include <memory>
#include <stdexcept>

namespace {

std::atomic<RandomBytesSource> Source{&RAND_bytes};

const char Alphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
const unsigned AlphabetSize = 62;
// The largest multiple of 62 that a byte can reach: bytes below it map evenly.
const unsigned Accept = 256 - 256 % AlphabetSize;

}  // namespace

// Draws 64 bytes at a time and keeps only bytes below 248 (256 - 256 % 62, four full rounds of
// 62), so each character is equally likely; further batches are drawn until the length is reached,
// and a length of 0 returns empty without drawing.
std::string GenerateRandomString(std::size_t length) {
    std::string text;
    text.reserve(length);
    unsigned char batch[64];
    while (text.size() < length) {
        // Any result other than 1 ends in an exception, never in a shorter text.
        if (Source.load()(batch, static_cast<int>(sizeof batch)) != 1) throw std::runtime_error("Random generation failed");
        for (unsigned char b : batch) {
            if (b >= Accept) continue;
            text += Alphabet[b % AlphabetSize];
            if (text.size() == length) break;
        }
    }
    return text;
}

std::string Base64Encode(const unsigned char* bytes, std::size_t count) {
    if (count == 0) return std::string();
    // Four characters per started 3-byte group plus one for the zero byte EVP_EncodeBlock writes:
    // 16 bytes give 24 characters in a 25-byte buffer.
    std::string out(4 * ((count + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes, static_cast<int>(count));
    out.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return out;
}

void AES256_CBC_Encrypt(const std::string& plain, std::vector<unsigned char>& out, const std::string& key,
                        const std::string& iv) {
    out.clear();
    if (key.size() < 32 || iv.size() < 16) return;
    // The bound leaves room for a full 16-byte padding block within the int sizes OpenSSL takes.
    if (plain.size() > static_cast<std::size_t>(std::numeric_limits<int>::max() - 16)) return;
    std::unique_ptr<EVP_CIPHER_CTX, void (*)(EVP_CIPHER_CTX*)> ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    if (!ctx) return;
    const auto* k = reinterpret_cast<const unsigned char*>(key.data());
    const auto* v = reinterpret_cast<const unsigned char*>(iv.data());
    if (EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, k, v) != 1) return;
    // PKCS #7 adds 1 to 16 bytes, so the plain size plus 16 always suffices; 20 plain bytes become
    // 32.
    out.resize(plain.size() + 16);
    int written = 0;
    int last = 0;
    if (EVP_EncryptUpdate(ctx.get(), out.data(), &written, reinterpret_cast<const unsigned char*>(plain.data()),
                          static_cast<int>(plain.size())) != 1 ||
        EVP_EncryptFinal_ex(ctx.get(), out.data() + written, &last) != 1) {
        // On failure out is emptied, so a partial cipher text is never handed back.
        out.clear();
        return;
    }
    out.resize(static_cast<std::size_t>(written + last));
}

ScopedRandomSource::ScopedRandomSource(RandomBytesSource source) : previous_(Source.exchange(source)) {}

ScopedRandomSource::~ScopedRandomSource() { Source.store(previous_); }
