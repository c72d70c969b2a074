/*
 * Decodes minisign public-key and signature files, each given as base64 of the whole file, and
 * verifies data against them with libsodium's Ed25519. Each decoder base64-decodes the file,
 * splits it into lines and checks the comment prefixes. It then decodes the key or signature line
 * by position into fixed arrays: two algorithm bytes, an eight-byte key id, then the key or the
 * signature. verify needs both decoded values: it matches the key ids, checks the data signature
 * and then the global signature over the signature and the trusted comment.
 */
#include "platform/updater/minisign.h"

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

namespace velmora::platform::updater::minisign {
namespace {

// Each entry point that uses libsodium calls this first; call_once makes concurrent first calls
// run sodium_init only once.
void init() {
  static std::once_flag once;
  // sodium_init fails only without an entropy source, which verifying does not need.
  std::call_once(once, [] {
    if (sodium_init() < 0) return;
  });
}

// Strict standard base64 with padding; nullopt for anything else, trailing bytes included.
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
  init();
  // An upper bound on the decoded size, since four characters give at most three bytes: 8
  // characters reserve 9 bytes, and the vector is shrunk to the real length below.
  std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
  std::size_t length = 0;
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0)
    return std::nullopt;
  out.resize(length);
  return out;
}

// The lines of a decoded file. A trailing line feed and carriage returns before line feeds
// (files written on Windows) are allowed.
std::vector<std::string_view> lines_of(std::string_view text) {
  // "a\r\nb\n" gives "a" and "b"; a final line feed adds no empty line, but "a\n\n" gives "a" and
  // one empty line.
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// A view into `bytes` that is valid only while that vector lives; the decoders keep `file` alive
// while they use its lines.
std::string_view as_text(const std::vector<std::uint8_t>& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

constexpr std::string_view kUntrusted = "untrusted comment:";
constexpr std::string_view kTrusted = "trusted comment: ";

}  // namespace

std::variant<PublicKey, Error> decode_public_key(std::string_view text) {
  auto file = base64_decode(text);
  if (!file)
    return Error{
        "The public key could not be decoded from base64; it must be the base64 encoding of the whole minisign "
        "public-key file"};
  auto lines = lines_of(as_text(*file));
  // Lines after the required two must be empty, so trailing blank lines pass and any further text
  // is refused.
  if (lines.size() < 2 || !starts_with(lines[0], kUntrusted)) return Error{kInvalidEncoding};
  for (std::size_t i = 2; i < lines.size(); ++i)
    if (!lines[i].empty()) return Error{kInvalidEncoding};
  auto raw = base64_decode(lines[1]);
  // 42 bytes: two algorithm bytes, the eight-byte key id and the 32-byte Ed25519 key.
  if (!raw || raw->size() != 2 + 8 + 32) return Error{kInvalidEncoding};
  // Only "Ed" is accepted for a key, while signatures may also be "ED".
  if ((*raw)[0] != 'E' || (*raw)[1] != 'd') return Error{kUnexpectedAlgorithm};
  PublicKey key;
  std::copy_n(raw->begin() + 2, 8, key.key_id.begin());
  std::copy_n(raw->begin() + 10, 32, key.key.begin());
  return key;
}

std::variant<Signature, Error> decode_signature(std::string_view text) {
  auto file = base64_decode(text);
  if (!file)
    return Error{"The signature \"" + std::string(text) +
                 "\" could not be decoded from base64. It must be the contents of the minisign signature (.sig) file, "
                 "base64-encoded"};
  auto lines = lines_of(as_text(*file));
  if (lines.size() < 4 || !starts_with(lines[0], kUntrusted) || !starts_with(lines[2], kTrusted))
    return Error{kInvalidEncoding};
  for (std::size_t i = 4; i < lines.size(); ++i)
    if (!lines[i].empty()) return Error{kInvalidEncoding};
  auto raw = base64_decode(lines[1]);
  // 74 bytes: the algorithm, the key id and the 64-byte signature.
  if (!raw || raw->size() != 2 + 8 + 64) return Error{kInvalidEncoding};
  Signature sig;
  if ((*raw)[0] == 'E' && (*raw)[1] == 'D')
    sig.prehashed = true;
  else if ((*raw)[0] == 'E' && (*raw)[1] == 'd')
    sig.prehashed = false;
  else
    return Error{kUnsupportedAlgorithm};
  std::copy_n(raw->begin() + 2, 8, sig.key_id.begin());
  std::copy_n(raw->begin() + 10, 64, sig.signature.begin());
  // lines[2] was checked above to start with kTrusted, so the prefix can be cut without a length
  // check.
  sig.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  auto global = base64_decode(lines[3]);
  if (!global || global->size() != 64) return Error{kInvalidEncoding};
  std::copy_n(global->begin(), 64, sig.global_signature.begin());
  return sig;
}

std::optional<Error> verify(const PublicKey& key, const Signature& sig, std::span<const std::uint8_t> data) {
  init();
  // Mismatched ids are reported before any cryptographic check.
  if (key.key_id != sig.key_id) return Error{kOtherKey};
  int rc;
  if (sig.prehashed) {
    // crypto_generichash is BLAKE2b; the static_assert pins the digest to the 64 bytes that "ED"
    // signatures cover.
    std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
    static_assert(crypto_generichash_BYTES_MAX == 64);
    crypto_generichash(digest.data(), digest.size(), data.data(), data.size(), nullptr, 0);
    rc = crypto_sign_verify_detached(sig.signature.data(), digest.data(), digest.size(), key.key.data());
  } else {
    rc = crypto_sign_verify_detached(sig.signature.data(), data.data(), data.size(), key.key.data());
  }
  if (rc != 0) return Error{kVerificationFailed};
  // The trusted comment carries the signed version; it counts only under the global signature.
  std::vector<std::uint8_t> global_message(sig.signature.begin(), sig.signature.end());
  global_message.insert(global_message.end(), sig.trusted_comment.begin(), sig.trusted_comment.end());
  if (crypto_sign_verify_detached(sig.global_signature.data(), global_message.data(), global_message.size(),
                                  key.key.data()) != 0)
    return Error{kVerificationFailed};
  return std::nullopt;
}

}  // namespace velmora::platform::updater::minisign
