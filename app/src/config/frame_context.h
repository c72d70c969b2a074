#pragma once

// The application's built-in configuration: the record the shell is built from. Every value is
// fixed at build time; nothing here reads a file or the environment.

#include <string_view>

#include "shell/context.h"

namespace velmora::config {

// The same texts appear in the frame's own titles and menu.
inline constexpr std::string_view kProductName = "Velmora";
inline constexpr std::string_view kAppVersion = "0.4.4";
// Also the GApplication id and the name of the per-application config directory.
inline constexpr std::string_view kBundleIdentifier = "app.velmora.desktop";
// The updater settings' endpoint. Every update check sets its own endpoint, so this one is
// never contacted.
inline constexpr std::string_view kUpdateEndpoint = "https://velmora.app/download/latest.json";

// The files compiled into the program: "/index.html", the rail page, brotli-compressed.
shell::EmbeddedAssets embedded_assets();

// Assembles the configuration, package information, command grant, window icon and page-script
// API scripts around `assets`. Runs once at start-up. Throws std::runtime_error if the built-in
// data is inconsistent (the version does not parse, the grant table is malformed).
shell::FrameContext build_frame_context(shell::EmbeddedAssets assets);

}  // namespace velmora::config
