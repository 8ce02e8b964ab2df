// SHA-256, HMAC-SHA-256 and random keys from OpenSSL, with their hex spelling.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

using Digest = std::array<unsigned char, 32>;

Digest sha256(std::string_view Bytes);
// The next head of a hash chain: SHA-256 of the previous head followed by the line's bytes.
Digest chainNext(const Digest& Previous, std::string_view Line);
Digest hmacSha256(const Digest& Key, std::string_view Message);
// False when the system's random source fails; Key is then left unusable.
bool randomKey(Digest& Key);
// Overwrites the bytes in a way the compiler may not drop.
void wipe(Digest& Key);

std::string toHex(const Digest& Value);
// Exactly 64 hex digits, either case.
std::optional<Digest> digestFromHex(std::string_view Text);
