#pragma once

// How a command-line operation ended, for the dispatcher's exit status.
// Errors that are not expected refusals travel as exceptions instead.
enum class CommandResult {
  Completed,  // the operation did its work
  Refused,    // it wrote its one-line refusal to standard error
};
