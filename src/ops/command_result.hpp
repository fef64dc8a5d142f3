#pragma once

// How a command-line operation ended, for the dispatcher's exit status.
// Errors that are not expected refusals travel as exceptions instead.
enum class CommandResult {
  Completed,   // the operation did its work
  Incomplete,  // it did what it could; what it could not do is on standard error
  Refused,     // it wrote its one-line refusal to standard error
};
