#pragma once

// Exit statuses of the command line.
inline constexpr int kExitSuccess = 0;
inline constexpr int kExitFailure = 1;      // a command was refused or raised an error
inline constexpr int kExitUsageError = 2;   // no such command, or a missing operand

// The program's entry after the process start: fills the CRC-32 table,
// dispatches the first argument and returns the exit status.
int runCommandLine(int argc, char** argv);
