#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The SMART metadata of one stored file.
struct SmartInfo {
  bool identified = false;
  std::string tool;
  std::string scheme;
  std::string type;
  std::string role;
};

// Classifies a file from its own name, its data size and the import
// directory exactly as the user gave it. Pure: no input or output.
SmartInfo inferSmartInfo(const std::string& fileName, std::uint64_t size, const std::string& directory);

// The same, and where the name and size rules leave the file unidentified,
// its first bytes `head` (see key_content.hpp) are read for a key format:
// a recognised key gets its format's tool, its scheme and its type, and
// keeps the role its name gives. Pure: no input or output.
SmartInfo inferSmartInfo(const std::string& fileName, std::uint64_t size, const std::string& directory,
                         std::string_view head);

// The tool that made the files of a directory; takes the already lower-cased path.
std::string detectTool(const std::string& lowerDirectory);

// tool|scheme|type|role, an empty field written as "-".
std::string smartSummary(const SmartInfo& info);

// ASCII-only lower-casing: folds A-Z and leaves every other byte alone.
std::string asciiLower(std::string text);
