#pragma once

#include "i18n/lang.hpp"
#include "tui/app.hpp"

// The wizard's first screen. Esc, or anything but Spanish or Portuguese,
// chooses English.
idioms::Lang tuiSelectLanguage(zadizi::App& app);
