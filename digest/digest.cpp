/*
 * Wraps OpenSSL for hashing. Plain SHA-256 and chain steps both go through hashParts, which feeds
 * up to two byte runs into a per-thread context using a once-fetched SHA-256 method. Any failed
 * step gives a digest of zeros rather than an error. Keys come from OpenSSL's private random
 * source and are wiped with OPENSSL_cleanse. toHex and digestFromHex turn digests into 64
 * lowercase hex digits and back from either case.
 */
#include "digest.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>

namespace {

// Fetched once: a fetch per line would cost more than the hash itself.
const EVP_MD* sha256Method() {
    static EVP_MD* method = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    return method;
}

struct ContextFree {
    void operator()(EVP_MD_CTX* Context) const { EVP_MD_CTX_free(Context); }
};

// One context per thread, reused: allocating one per line would dominate the cost.
EVP_MD_CTX* threadContext() {
    // thread_local gives each thread its own context, so concurrent hashing never shares one; it
    // is freed when the thread ends.
    thread_local std::unique_ptr<EVP_MD_CTX, ContextFree> context(EVP_MD_CTX_new());
    return context.get();
}

Digest hashParts(std::string_view First, std::string_view Second) {
    Digest out{};
    EVP_MD_CTX* context = threadContext();
    unsigned int length = 0;
    // DigestInit_ex resets the reused context on each call, so nothing from an earlier hash
    // carries over.
    if (!context || EVP_DigestInit_ex(context, sha256Method(), nullptr) != 1 ||
        EVP_DigestUpdate(context, First.data(), First.size()) != 1 ||
        EVP_DigestUpdate(context, Second.data(), Second.size()) != 1 ||
        EVP_DigestFinal_ex(context, out.data(), &length) != 1)
        out.fill(0);
    return out;
}

} // namespace

Digest sha256(std::string_view Bytes) {
    return hashParts(Bytes, {});
}

Digest chainNext(const Digest& Previous, std::string_view Line) {
    // The 32 raw bytes of Previous, not their hex, come before Line, so the result equals sha256
    // of the two joined.
    return hashParts(
        std::string_view(reinterpret_cast<const char*>(Previous.data()), Previous.size()), Line);
}

Digest hmacSha256(const Digest& Key, std::string_view Message) {
    Digest out{};
    std::size_t length = 0;
    // The length check turns a short tag into the zero result as well.
    if (!EVP_Q_mac(nullptr, "HMAC", nullptr, "SHA256", nullptr, Key.data(), Key.size(),
                   reinterpret_cast<const unsigned char*>(Message.data()), Message.size(),
                   out.data(), out.size(), &length) ||
        length != out.size())
        out.fill(0);
    return out;
}

bool randomKey(Digest& Key) {
    return RAND_priv_bytes(Key.data(), static_cast<int>(Key.size())) == 1;
}

void wipe(Digest& Key) {
    OPENSSL_cleanse(Key.data(), Key.size());
}

std::string toHex(const Digest& Value) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(Value.size() * 2);
    for (unsigned char byte : Value) {
        text += digits[byte >> 4];
        text += digits[byte & 15];
    }
    return text;
}

std::optional<Digest> digestFromHex(std::string_view Text) {
    if (Text.size() != 64)
        return std::nullopt;
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    };
    Digest value{};
    for (std::size_t i = 0; i < value.size(); ++i) {
        const int high = nibble(Text[2 * i]);
        const int low = nibble(Text[2 * i + 1]);
        if (high < 0 || low < 0)
            return std::nullopt;
        // Two digits per byte, high nibble first: "a7" gives 10 << 4 | 7 = 0xa7.
        value[i] = static_cast<unsigned char>(high << 4 | low);
    }
    return value;
}
