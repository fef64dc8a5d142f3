/*
 * Draws one progress line on a terminal's standard error, throttled by time, and erases it on
 * clear().
 */
#include "ops/progress_meter.hpp"

#include <cstdio>
#include <ostream>

namespace {

// Worth a line: runs that handle more than this, or last longer than a second.
constexpr std::uint64_t kLargeBytes = 8ULL << 20;
constexpr auto kQuietStart = std::chrono::seconds(1);
constexpr auto kRedrawEvery = std::chrono::milliseconds(100);

std::string mebibytes(std::uint64_t bytes) {
  char text[32];
  // One decimal of mebibytes: 1572864 bytes print as 1.5.
  std::snprintf(text, sizeof text, "%.1f", static_cast<double>(bytes) / (1 << 20));
  return text;
}

}  // namespace

ProgressMeter::ProgressMeter(const Console& console, std::string label, std::uint64_t totalFiles,
                             std::uint64_t totalBytes)
    : console_(console),
      label_(std::move(label)),
      enabled_(console.errTerminal),
      totalFiles_(totalFiles),
      totalBytes_(totalBytes),
      start_(std::chrono::steady_clock::now()),
      lastDraw_(start_) {}

std::string ProgressMeter::describe(const std::string& label, std::uint64_t files, std::uint64_t totalFiles,
                                    std::uint64_t bytes, std::uint64_t totalBytes, double seconds) {
  std::string line = "[Keyhold] " + label + ": " + std::to_string(files);
  if (totalFiles > 0) line.append("/").append(std::to_string(totalFiles));
  line += " arquivos, " + mebibytes(bytes);
  if (totalBytes > 0) line.append("/").append(mebibytes(totalBytes));
  line += " MiB";
  // The rate is left out at zero seconds; 3 MiB after 2 seconds shows 1.5 MiB/s.
  if (seconds > 0) line += ", " + mebibytes(static_cast<std::uint64_t>(static_cast<double>(bytes) / seconds)) + " MiB/s";
  return line;
}

void ProgressMeter::addBytes(std::uint64_t bytes) {
  bytes_ += bytes;
  maybeDraw();
}

void ProgressMeter::fileDone() {
  ++files_;
  maybeDraw();
}

void ProgressMeter::maybeDraw() {
  if (!enabled_) return;
  const auto now = std::chrono::steady_clock::now();
  // Unless more than 8 MiB is expected, nothing shows in the first second, so short runs draw
  // nothing; an unknown total of 0 counts as small.
  if (!drawn_ && totalBytes_ <= kLargeBytes && now - start_ < kQuietStart) return;
  // Once shown, the line is redrawn at most every 100 ms, however often bytes arrive.
  if (drawn_ && now - lastDraw_ < kRedrawEvery) return;
  lastDraw_ = now;
  drawn_ = true;
  const double seconds = std::chrono::duration<double>(now - start_).count();
  // The carriage return rewrites the same line, and the escape erases what a longer earlier line
  // left at its end.
  console_.err << "\r" << describe(label_, files_, totalFiles_, bytes_, totalBytes_, seconds) << "\033[K"
               << std::flush;
}

void ProgressMeter::clear() {
  if (!drawn_) return;
  // With drawn_ reset, the next update skips the 100 ms wait between redraws.
  drawn_ = false;
  console_.err << "\r\033[K" << std::flush;
}
