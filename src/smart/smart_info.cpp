#include "smart/smart_info.hpp"

#include <array>
#include <string_view>
#include <utility>

#include "smart/key_content.hpp"

namespace {

bool contains(std::string_view text, std::string_view key) {
  return text.find(key) != std::string_view::npos;
}

// The type within a key-pair scheme: name extensions are trusted before
// sizes, and the private side before the public side.
std::string keyPairType(std::string_view name, std::uint64_t size, std::uint64_t privateSize,
                        std::uint64_t publicSize) {
  if (contains(name, ".prv") || size == privateSize) return "private_key";
  if (contains(name, ".pub") || size == publicSize) return "public_key";
  return "";
}

}  // namespace

std::string asciiLower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

std::string detectTool(const std::string& lowerDirectory) {
  // "tamber" also covers the "tamberrly" and "tamberrlyset" spellings.
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 3> kTools{{
      {"orvane", "Orvane"},
      {"pellisor", "Pellisor"},
      {"tamber", "Tamberly"},
  }};
  for (const auto& [key, tool] : kTools) {
    if (contains(lowerDirectory, key)) return std::string(tool);
  }
  return "UnknownTool";
}

SmartInfo inferSmartInfo(const std::string& fileName, std::uint64_t size,
                         const std::string& directory) {
  const std::string name = asciiLower(fileName);
  SmartInfo info;
  info.tool = detectTool(asciiLower(directory));

  if (contains(name, "client")) {
    info.role = "client";
  } else if (contains(name, "server")) {
    info.role = "server";
  }

  // First matching group wins. The ML-KEM sizes are tested before the
  // Dilithium name on purpose: a 2400-byte "dilithium" file is ML-KEM.
  if (contains(name, "kyber") || size == 2400 || size == 1184) {
    info.identified = true;
    info.scheme = "ML-KEM-1024";
    info.type = keyPairType(name, size, 2400, 1184);
  } else if (contains(name, "dilithium") || size == 4896 || size == 2592) {
    info.identified = true;
    info.scheme = "Dilithium";
    info.type = keyPairType(name, size, 4896, 2592);
  } else if (contains(name, "shared_secret") && size == 32) {
    info.identified = true;
    info.scheme = "ML-KEM-1024";
    info.type = "shared_secret";
  } else if ((name == "symmetric.key" || name == "simmetric.key") && size == 32) {
    info.identified = true;
    info.scheme = "AES-256-GCM";
    info.type = "symmetric_key";
  } else {
    info.type = "generic_file";
  }
  return info;
}

SmartInfo inferSmartInfo(const std::string& fileName, std::uint64_t size, const std::string& directory,
                         std::string_view head) {
  SmartInfo info = inferSmartInfo(fileName, size, directory);
  // A certificate of 1184 bytes is no ML-KEM key: what a file provably is
  // beats what its size or name suggests. Raw keys of the companion tools
  // are no recognised format and keep the name and size rules.
  if (auto key = recognizeKeyContent(head, size)) {
    info.identified = true;
    info.tool = std::move(key->tool);
    info.scheme = std::move(key->scheme);
    info.type = std::move(key->type);
  }
  return info;
}

std::string smartSummary(const SmartInfo& info) {
  const auto field = [](const std::string& value) { return value.empty() ? std::string("-") : value; };
  return field(info.tool) + "|" + field(info.scheme) + "|" + field(info.type) + "|" +
         field(info.role);
}
