// minisign signatures made by the minisign tool, verified and then broken in each way that has
// its own message.
#include "platform/updater/minisign.h"

#include <gtest/gtest.h>

#include <sstream>

#include "update_fixture.h"

namespace velmora::platform::updater::minisign {
namespace {

namespace fs = std::filesystem;

// The key pairs and the signed data file are made once per suite in SetUpTestSuite and shared by
// every test through the static members below.
class MinisignTest : public ::testing::Test {
 protected:
  // key_ and other_ are two separate pairs, so a signature made by one can be checked against the
  // other's public key.
  static void SetUpTestSuite() {
    t_ = std::make_unique<test::TempFolder>();
    key_ = std::make_unique<test::KeyPair>(test::make_key_pair(t_->path(), "key"));
    other_ = std::make_unique<test::KeyPair>(test::make_key_pair(t_->path(), "other"));
    test::write_file(t_->path() / "data", "the package bytes");
  }
  // The key pairs are released before the folder they were made in is removed.
  static void TearDownTestSuite() {
    key_.reset();
    other_.reset();
    t_.reset();
  }
  static fs::path data_file() { return t_->path() / "data"; }
  static std::string data() { return test::read_file(data_file()); }

  // Runs the same three stages as a real check: decoding the key, decoding the signature, then
  // verifying the bytes. Returns the message of the first stage that fails, or nullopt when all
  // pass, so a test sees which stage rejected its input.
  static std::optional<std::string> check(const std::string& key_text, const std::string& sig_text,
                                          const std::string& bytes) {
    auto key = decode_public_key(key_text);
    if (auto* e = std::get_if<Error>(&key)) return e->message;
    auto sig = decode_signature(sig_text);
    if (auto* e = std::get_if<Error>(&sig)) return e->message;
    // The bytes are viewed in place as unsigned bytes, as a pointer and a size over the string's
    // own storage.
    auto error = verify(std::get<PublicKey>(key), std::get<Signature>(sig),
                        {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
    if (error) return error->message;
    return std::nullopt;
  }

  static inline std::unique_ptr<test::TempFolder> t_;
  static inline std::unique_ptr<test::KeyPair> key_, other_;
};

// The lines of a base64-encoded minisign file, and back.
std::vector<std::string> lines(const std::string& b64) {
  // Decodes the base64 wrapper and splits it at newlines; getline drops each newline, so a
  // signature gives four lines and a public key two, as the test below asserts.
  std::vector<std::string> out;
  std::istringstream in(test::base64_decode(b64));
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}
// Inverse of lines: each line gets its newline back before the whole is re-encoded, so an
// unchanged list yields the same decoded text.
std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& l : lines) text += l + "\n";
  return test::base64(text);
}
// Replaces the first two (algorithm) bytes of a base64 line.
std::string with_algorithm(const std::string& line, const char* algorithm) {
  // Only the algorithm bytes change and the rest of the decoded line is kept, so the case reaches
  // the algorithm check with otherwise intact data.
  std::string raw = test::base64_decode(line);
  raw.replace(0, 2, algorithm);
  return test::base64(raw);
}

// A signature made without the extra flag decodes as prehashed; passing true to test::sign gives
// the legacy form. Both must verify under the same key.
TEST_F(MinisignTest, PrehashedAndLegacySignaturesVerify) {
  auto sig = test::sign(*key_, data_file(), "timestamp:1\tversion:0.5.0");
  EXPECT_EQ(check(key_->public_base64(), sig, data()), std::nullopt);
  auto decoded = std::get<Signature>(decode_signature(sig));
  EXPECT_TRUE(decoded.prehashed);
  // The trusted comment comes back exactly as signed, tab included.
  EXPECT_EQ(decoded.trusted_comment, "timestamp:1\tversion:0.5.0");

  auto legacy = test::sign(*key_, data_file(), "legacy", true);
  EXPECT_EQ(check(key_->public_base64(), legacy, data()), std::nullopt);
  EXPECT_FALSE(std::get<Signature>(decode_signature(legacy)).prehashed);
}

// Each case changes one thing in a valid key, signature or data, and names the exact message
// expected, so every separate error message is reached.
TEST_F(MinisignTest, BrokenSignaturesAndKeys) {
  const std::string sig = test::sign(*key_, data_file(), "timestamp:1\tversion:0.5.0");
  const std::string key = key_->public_base64();
  auto sig_lines = lines(sig);
  auto key_lines = lines(key);
  ASSERT_EQ(sig_lines.size(), 4u);
  ASSERT_EQ(key_lines.size(), 2u);
  // Takes the lines by value, so each case edits its own copy and sig_lines stays intact for the
  // next.
  auto changed = [](std::vector<std::string> l, std::size_t i, std::string text) {
    l[i] = std::move(text);
    return joined(l);
  };
  struct Case {
    const char* what;
    std::string key, sig, data;
    std::string message;
  };
  const Case cases[] = {
      {"another key", other_->public_base64(), sig, data(), kOtherKey},
      {"a changed byte", key, sig, "the package bytez", kVerificationFailed},
      {"a changed trusted comment", key, changed(sig_lines, 2, "trusted comment: timestamp:1\tversion:9.9.9"), data(),
       kVerificationFailed},
      {"a changed global signature", key, changed(sig_lines, 3, lines(test::sign(*key_, data_file(), "x"))[3]), data(),
       kVerificationFailed},
      {"another signature algorithm", key, changed(sig_lines, 1, with_algorithm(sig_lines[1], "XY")), data(),
       kUnsupportedAlgorithm},
      {"another key algorithm", changed(key_lines, 1, with_algorithm(key_lines[1], "ED")), sig, data(),
       kUnexpectedAlgorithm},
      {"three lines", key, joined({sig_lines[0], sig_lines[1], sig_lines[2]}), data(), kInvalidEncoding},
      {"no trusted comment", key, changed(sig_lines, 2, "comment: x"), data(), kInvalidEncoding},
      {"a signature line that is not base64", key, changed(sig_lines, 1, "!!!!"), data(), kInvalidEncoding},
      {"a short signature line", key, changed(sig_lines, 1, sig_lines[1].substr(0, 40)), data(), kInvalidEncoding},
      {"a short global signature", key, changed(sig_lines, 3, sig_lines[3].substr(0, 40)), data(), kInvalidEncoding},
      {"a key line that is not base64", changed(key_lines, 1, "@@@@"), sig, data(), kInvalidEncoding},
      {"a key file of one line", test::base64(key_lines[0] + "\n"), sig, data(), kInvalidEncoding},
      {"trailing text", key, test::base64(test::base64_decode(sig) + "more\n"), data(), kInvalidEncoding},
  };
  // A nullopt result would mean the broken input was accepted, and it then fails the comparison
  // with the expected text.
  for (const auto& c : cases) EXPECT_EQ(check(c.key, c.sig, c.data), c.message) << c.what;
}

// Text given where base64 is expected is quoted whole in the message, along with a hint naming the
// file it should come from.
TEST_F(MinisignTest, ASignatureThatIsNotBase64IsQuotedInTheMessage) {
  auto message = check(key_->public_base64(), "untrusted comment: not encoded", data());
  ASSERT_TRUE(message);
  EXPECT_NE(message->find("\"untrusted comment: not encoded\""), std::string::npos) << *message;
  EXPECT_NE(message->find("contents of the minisign signature (.sig) file"), std::string::npos) << *message;
}

}  // namespace
}  // namespace velmora::platform::updater::minisign
