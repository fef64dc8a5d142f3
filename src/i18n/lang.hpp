#pragma once
// The languages of the wizard's texts.

namespace idioms {

// Stored as an int; any value outside 0..2 is treated as English.
enum class Lang : int { English = 0, Spanish = 1, Portuguese = 2 };

}  // namespace idioms
