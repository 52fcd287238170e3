#pragma once
// SHA-256 digests of resources, and the digest files shipped beside them: a file of 64
// hexadecimal digits, optionally followed by blanks and the resource's name, as sha256sum writes
// ("3a7f...c2  Qosh.cnn").
#include <cstddef>
#include <string>
#include <vector>

// The SHA-256 digest of size bytes as 64 lower-case hexadecimal digits.
std::string Sha256Hex(const void* data, size_t size);

// The digest a digest file holds, in lower case; empty when the text is not one.
std::string DigestInFile(const std::vector<unsigned char>& digestFile);

// Whether bytes have the digest that digestFile holds (false when it holds none).
bool MatchesDigestFile(const std::vector<unsigned char>& bytes,
                       const std::vector<unsigned char>& digestFile);
