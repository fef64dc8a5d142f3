#pragma once

#include <cstdint>
#include <string>

#include "tui/app.hpp"

// The menu's "Extract file": asks a stored name and a directory, restores
// the first intact copy of that name there and says how it went.
void tuiExtractFile(zadizi::App& app);

namespace wizard {

// Said under the success text when the first copies were damaged.
std::string laterCopyText(int import, const std::string& datetime);

// The texts of the flow's boxes (catalogue texts in the current language).
std::string extractedText(const std::string& outputPath, std::uint64_t bytesWritten);
std::string fileNotFoundText(const std::string& name);

}  // namespace wizard
