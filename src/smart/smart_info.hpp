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

// The same, but a file whose first bytes `head` (see key_content.hpp) are a
// recognised key format is classified by what it is, whatever its name and
// size: its format's tool, its scheme and its type, and the role its name
// gives. Every other file is classified by name and size alone, as above.
// Pure: no input or output.
SmartInfo inferSmartInfo(const std::string& fileName, std::uint64_t size, const std::string& directory,
                         std::string_view head);

// The tool that made the files of a directory; takes the already lower-cased path.
std::string detectTool(const std::string& lowerDirectory);

// tool|scheme|type|role, an empty field written as "-".
std::string smartSummary(const SmartInfo& info);

// ASCII-only lower-casing: folds A-Z and leaves every other byte alone.
std::string asciiLower(std::string text);
