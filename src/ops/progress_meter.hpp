#pragma once
// One progress line on standard error for long runs, redrawn in place and
// erased at the end. Only on a terminal: scripts and logs never see it.

#include <chrono>
#include <cstdint>
#include <string>

#include "ops/console_text.hpp"

class ProgressMeter {
 public:
  // `label` says what is being done ("verificando"); totals may be 0 when unknown.
  ProgressMeter(const Console& console, std::string label, std::uint64_t totalFiles, std::uint64_t totalBytes);
  ~ProgressMeter() { clear(); }
  ProgressMeter(const ProgressMeter&) = delete;
  ProgressMeter& operator=(const ProgressMeter&) = delete;

  void addBytes(std::uint64_t bytes);
  void fileDone();
  // Erases the line, if one is drawn (before anything else is written to the terminal).
  void clear();

  // The line as drawn: "[Keyhold] verificando: 3/12 arquivos, 1.5/8.0 MiB, 42.0 MiB/s".
  static std::string describe(const std::string& label, std::uint64_t files, std::uint64_t totalFiles,
                              std::uint64_t bytes, std::uint64_t totalBytes, double seconds);

 private:
  void maybeDraw();
  const Console& console_;
  std::string label_;
  bool enabled_;
  std::uint64_t totalFiles_, totalBytes_;
  std::uint64_t files_ = 0, bytes_ = 0;
  std::chrono::steady_clock::time_point start_, lastDraw_;
  bool drawn_ = false;
};
