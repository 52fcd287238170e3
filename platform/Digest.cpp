/*
 * Hashes bytes with OpenSSL and compares the result with a digest file's text, both as lower-case
 * strings that are empty on failure.
 */
#include "platform/Digest.h"

#include <openssl/evp.h>

namespace {

constexpr size_t kDigestDigits = 64;

bool isHexDigit(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

}  // namespace

std::string Sha256Hex(const void* data, size_t size) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(data, size, digest, &length, EVP_sha256(), nullptr) != 1) return std::string();
  static const char* digits = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) {
    // High four bits first: the byte 0x3a becomes "3", then "a".
    hex += digits[digest[i] >> 4];
    hex += digits[digest[i] & 15];
  }
  return hex;
}

std::string DigestInFile(const std::vector<unsigned char>& digestFile) {
  if (digestFile.size() < kDigestDigits) return std::string();
  std::string digest;
  for (size_t i = 0; i < kDigestDigits; ++i) {
    const unsigned char c = digestFile[i];
    if (!isHexDigit(c)) return std::string();
    digest += static_cast<char>(c >= 'A' && c <= 'F' ? c - 'A' + 'a' : c);
  }
  // The digits stand alone: a blank, a line end or the end of the file follows them.
  if (digestFile.size() > kDigestDigits) {
    // A 65th hexadecimal digit means a longer digest, which is refused rather than cut to its
    // first 64 digits.
    const unsigned char next = digestFile[kDigestDigits];
    if (next != ' ' && next != '\t' && next != '\n' && next != '\r') return std::string();
  }
  return digest;
}

bool MatchesDigestFile(const std::vector<unsigned char>& bytes,
                       const std::vector<unsigned char>& digestFile) {
  const std::string expected = DigestInFile(digestFile);
  // Without the empty check, a failed hash and an unreadable digest file would compare equal and
  // count as a match.
  return !expected.empty() && Sha256Hex(bytes.data(), bytes.size()) == expected;
}
