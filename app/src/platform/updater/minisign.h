#pragma once

// minisign signatures (Ed25519 on libsodium): the public-key file, the four-line signature
// file and their verification. Both files arrive base64-encoded as a whole.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace velmora::platform::updater::minisign {

struct PublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct Signature {
  // "ED": the signature covers the BLAKE2b-512 hash of the data; "Ed" (legacy): the data itself.
  bool prehashed = true;
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;                      // what follows "trusted comment: "
  std::array<std::uint8_t, 64> global_signature{};  // over signature + trusted comment
};

struct Error {
  std::string message;
};

// `text` is the base64 encoding of a public-key file (comment line, key line).
std::variant<PublicKey, Error> decode_public_key(std::string_view text);
// `text` is the base64 encoding of a signature file (untrusted comment, signature, trusted
// comment, global signature).
std::variant<Signature, Error> decode_signature(std::string_view text);
// nullopt when `signature` is `key`'s valid signature of `data` and of its trusted comment.
std::optional<Error> verify(const PublicKey& key, const Signature& signature, std::span<const std::uint8_t> data);

inline constexpr const char* kInvalidEncoding = "Invalid encoding in minisign data";
inline constexpr const char* kVerificationFailed = "The signature verification failed";
inline constexpr const char* kOtherKey = "The signature was created with a different key than the one provided";
inline constexpr const char* kUnsupportedAlgorithm = "This signature algorithm is not supported by this implementation";
inline constexpr const char* kUnexpectedAlgorithm = "Unexpected signature algorithm";

}  // namespace velmora::platform::updater::minisign
