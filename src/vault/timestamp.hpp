#pragma once

#include <string>

// The current local time as "%Y-%m-%d %H:%M:%S" (19 characters).
std::string currentTimestamp();
