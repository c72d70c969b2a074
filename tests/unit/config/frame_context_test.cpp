// The built-in configuration as the shell receives it.

#include "config/frame_context.h"

#include <brotli/decode.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

// Reference data, embedded by the test build straight from the source files.
extern const std::string_view velmora_test_index_html;  // web/index.html
extern const std::string_view velmora_test_pubkey_file;  // the VELMORA_UPDATE_PUBKEY file
#ifdef VELMORA_TEST_HAVE_ICON_REFERENCE
extern const std::string_view velmora_test_icon_rgba;  // app/icons/32x32.png decoded by ImageMagick
#endif

namespace velmora::config {
namespace {

// Built on first use and shared by every test that calls it; a function-local static is
// initialised only once.
const shell::FrameContext& context() {
  static const shell::FrameContext ctx = build_frame_context(embedded_assets());
  return ctx;
}

// Each character adds 6 bits, and a byte is emitted whenever 8 are pending, taken from the top of
// the pending bits. For "TWE=": T=19 and W=22 give 12 bits, so bits>>4 emits 0x4D 'M' and 4 bits
// remain; E=4 brings that to 10, so bits>>2 masked emits 0x61 'a'; '=' then stops, giving "Ma".
// Older high bits shift out of the 32-bit word without harm, since at most 14 bits are ever read.
std::string base64_decode(std::string_view text) {
  static constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::uint32_t bits = 0;
  int count = 0;
  for (char c : text) {
    if (c == '=') break;
    const std::size_t v = kAlphabet.find(c);
    // A character outside the alphabet is reported as a test failure but still consumed, so
    // decoding carries on.
    if (v == std::string_view::npos) ADD_FAILURE() << "not base64: " << c;
    bits = (bits << 6) | static_cast<std::uint32_t>(v & 0x3f);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out += static_cast<char>((bits >> count) & 0xff);
    }
  }
  return out;
}

TEST(FrameConfig, IdentityAndPackaging) {
  const shell::FrameConfig& config = context().config;
  EXPECT_EQ(config.product_name, "Velmora");
  EXPECT_EQ(config.app_version, "0.4.4");
  EXPECT_EQ(config.bundle_identifier, "app.velmora.desktop");
  EXPECT_EQ(config.frontend_dir, "../web");
  EXPECT_TRUE(config.global_api);
  EXPECT_EQ(config.minimum_macos_version, "10.13");
  EXPECT_EQ(config.bundle_icons,
            (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                                      "icons/icon.icns", "icons/icon.ico"}));
  // Packaging takes the icons from the application directory; a missing one breaks a release.
  for (const std::string& icon : config.bundle_icons) {
    // Each icon path is resolved against VELMORA_TEST_APP_DIR.
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::path(VELMORA_TEST_APP_DIR) / icon)) << icon;
  }
}

TEST(FrameConfig, SecurityLeavesInlineScriptsRunning) {
  const shell::SecurityConfig& security = context().config.security;
  EXPECT_FALSE(security.csp.has_value());
  EXPECT_FALSE(security.dev_csp.has_value());
  EXPECT_FALSE(security.freeze_prototype);
  EXPECT_FALSE(security.isolation);
  EXPECT_FALSE(security.asset_protocol);
}

TEST(FrameConfig, UpdaterIsTheOnlyServiceWithExactlyItsThreeKeysInOrder) {
  // ordered_json keeps insertion order, so the keys below come out in the configuration's own
  // order, not sorted.
  const nlohmann::ordered_json& services = context().config.services;
  ASSERT_TRUE(services.is_object());
  ASSERT_EQ(services.size(), 1u);
  const nlohmann::ordered_json& updater = services.at("updater");

  std::vector<std::string> keys;
  for (const auto& [key, value] : updater.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"endpoints", "pubkey", "windows"}));
  EXPECT_EQ(updater["endpoints"], nlohmann::ordered_json::array({"https://velmora.app/download/latest.json"}));
  // Also tying the endpoint to kUpdateEndpoint keeps the configuration and that constant from
  // drifting apart.
  EXPECT_EQ(updater["endpoints"][0], std::string(kUpdateEndpoint));
  EXPECT_EQ(updater["windows"], (nlohmann::ordered_json{{"installMode", "passive"}}));
}

TEST(FrameConfig, PubkeyIsBase64OfTheWholeKeyFile) {
  const std::string pubkey = context().config.services["updater"]["pubkey"].get<std::string>();
  EXPECT_EQ(pubkey.size(), 152u);

  const std::string text = base64_decode(pubkey);
  // A byte-for-byte match means the setting carries the whole file, its comment line included, not
  // only the key.
  EXPECT_EQ(text, velmora_test_pubkey_file);
  // A minisign public key: a comment naming the key id, then the key, each line ending in LF.
  const std::size_t lf = text.find('\n');
  ASSERT_NE(lf, std::string::npos);
  EXPECT_TRUE(text.starts_with("untrusted comment: minisign public key ")) << text;
  const std::string key_line = text.substr(lf + 1);
  EXPECT_EQ(key_line.size(), 57u) << "56 characters of base64 and the line feed";
  EXPECT_TRUE(key_line.starts_with("RW")) << "the Ed25519 algorithm tag \"Ed\" in base64";
  EXPECT_TRUE(key_line.ends_with("\n"));
  EXPECT_EQ(key_line.find('\n'), key_line.size() - 1);
}

TEST(PackageInfo, VersionParsedExactly) {
  const shell::PackageInfo& info = context().package_info;
  EXPECT_EQ(info.name, "Velmora");
  EXPECT_EQ(info.version, (platform::semver::Version{.major = 0, .minor = 4, .patch = 4, .pre = "", .build = ""}));
  // to_string must rebuild the configured version text exactly, so the parsed parts and the text
  // cannot disagree.
  EXPECT_EQ(info.version.to_string(), context().config.app_version);
  EXPECT_EQ(info.package_authors, "");
  EXPECT_EQ(info.package_description, "Velmora Desktop-Rahmen");
  EXPECT_EQ(info.package_name, "velmora-desktop");
}

TEST(WindowIcon, HoldsThePixelsOfThe32PixelPng) {
  const shell::Icon& icon = context().default_window_icon;
  EXPECT_EQ(icon.width, 32u);
  EXPECT_EQ(icon.height, 32u);
  // 32 × 32 pixels × 4 bytes (R, G, B, A) = 4096.
  ASSERT_EQ(icon.rgba.size(), 4096u);
  // The rounded corner is transparent, the middle of the left edge is the opaque brand blue.
  EXPECT_EQ(icon.rgba[3], 0);
  // Row 16, column 1, at 4 bytes a pixel: (16 · 32 + 1) · 4 = 2052, the offset of that pixel's red
  // byte.
  const std::size_t left_middle = (16 * 32 + 1) * 4;
  // Copying into ints makes a failure print numbers instead of raw characters.
  EXPECT_EQ(std::vector<int>(icon.rgba.begin() + left_middle, icon.rgba.begin() + left_middle + 4),
            (std::vector<int>{0x57, 0x9d, 0xff, 0xff}));
#ifdef VELMORA_TEST_HAVE_ICON_REFERENCE
  EXPECT_EQ(std::string_view(reinterpret_cast<const char*>(icon.rgba.data()), icon.rgba.size()),
            velmora_test_icon_rgba);
#else
  // The skip comes after the checks above, so their results still count.
  GTEST_SKIP() << "ImageMagick not found; no reference decode";
#endif
}

TEST(ApiScripts, CoreFirstThenTheServiceMembers) {
  const std::vector<std::string_view>& scripts = context().api_scripts;
  // The order is fixed: the core script first, then the dialog, opener and updater members.
  ASSERT_EQ(scripts.size(), 4u);
  EXPECT_NE(scripts[0].find("defineProperty(window, '__VELMORA__'"), std::string_view::npos);
  EXPECT_NE(scripts[1].find("api.dialog ="), std::string_view::npos);
  EXPECT_NE(scripts[2].find("api.opener ="), std::string_view::npos);
  EXPECT_NE(scripts[3].find("api.updater ="), std::string_view::npos);
  for (std::string_view script : scripts) {
    // ASSERT stops at the first non-ASCII byte instead of reporting every one.
    for (char c : script) ASSERT_LT(static_cast<unsigned char>(c), 0x80) << "page scripts are ASCII";
  }
}

TEST(EmbeddedAssets, OneCompressedRailPage) {
  const shell::EmbeddedAssets assets = embedded_assets();
  ASSERT_EQ(assets.entries().size(), 1u);
  const shell::EmbeddedAsset& page = assets.entries()[0];
  EXPECT_EQ(page.path, "/index.html");
  // Being smaller than the page shows the asset is actually stored compressed.
  EXPECT_LT(page.brotli.size(), velmora_test_index_html.size());

  // Exactly the page's size: a longer result would not fit and fail to decode.
  std::vector<std::uint8_t> out(velmora_test_index_html.size());
  std::size_t out_size = out.size();
  // out_size goes in as the buffer's capacity and comes back as the number of bytes written.
  ASSERT_EQ(BrotliDecoderDecompress(page.brotli.size(), page.brotli.data(), &out_size, out.data()),
            BROTLI_DECODER_RESULT_SUCCESS);
  EXPECT_EQ(std::string_view(reinterpret_cast<const char*>(out.data()), out_size), velmora_test_index_html);
}

TEST(EmbeddedAssets, PassedThroughUnchanged) {
  const shell::EmbeddedAssets assets = embedded_assets();
  const shell::FrameContext ctx = build_frame_context(assets);
  ASSERT_EQ(ctx.embedded_assets.entries().size(), 1u);
  // Equal data pointers show that the context refers to the same compressed bytes rather than a
  // copy of them.
  EXPECT_EQ(ctx.embedded_assets.entries()[0].brotli.data(), assets.entries()[0].brotli.data());
}

}  // namespace
}  // namespace velmora::config
