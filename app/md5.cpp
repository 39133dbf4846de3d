// MD5 digests (RFC 1321) through OpenSSL, in lower-case hexadecimal.
#include <openssl/evp.h>

#include <cstring>

#include "app/md5_many.h"
#include "app/utilities.h"

namespace Utilities {

namespace {

// The 16 bytes of an MD5 digest as 32 lower-case hexadecimal digits.
std::string hexDigest(const unsigned char* digest) {
    static const char hex[] = "0123456789abcdef";
    std::string out(32, '0');
    for (unsigned int i = 0; i < 16; ++i) {
        out[2 * i] = hex[digest[i] >> 4];
        out[2 * i + 1] = hex[digest[i] & 0x0F];
    }
    return out;
}

}  // namespace

std::string MD5Compute(const std::string& text) {
    // The digest covers the text up to a first zero byte.
    const std::size_t length = std::strlen(text.c_str());
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestLength = 0;
    if (EVP_Digest(text.data(), length, digest, &digestLength, EVP_md5(), nullptr) != 1 || digestLength != 16) {
        return std::string(32, '0');  // OpenSSL without MD5: cannot happen on a stock system
    }
    return hexDigest(digest);
}

MD5Many::MD5Many() : context_(EVP_MD_CTX_new()), digest_(EVP_MD_fetch(nullptr, "MD5", nullptr)) {}

MD5Many::~MD5Many() {
    EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(context_));
    EVP_MD_free(static_cast<EVP_MD*>(digest_));
}

std::string MD5Many::compute(const std::string& text) {
    auto* context = static_cast<EVP_MD_CTX*>(context_);
    auto* md = static_cast<EVP_MD*>(digest_);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestLength = 0;
    if (context == nullptr || md == nullptr || EVP_DigestInit_ex(context, md, nullptr) != 1 ||
        EVP_DigestUpdate(context, text.data(), std::strlen(text.c_str())) != 1 ||
        EVP_DigestFinal_ex(context, digest, &digestLength) != 1 || digestLength != 16)
        return MD5Compute(text);
    return hexDigest(digest);
}

}  // namespace Utilities
