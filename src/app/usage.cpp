/*
 * Writes the help text and the version banner, which share one head. The command entries come from
 * the command table rather than being written here. The help places OperandsFirst rows under
 * "Usage:" and Options rows under "More commands:", each in table order.
 */
#include "app/usage.hpp"

#include "app/command_table.hpp"

namespace {

// Shared first lines of both the help text and the version output.
constexpr const char* kBannerHead =
    "Keyhold v1.3.0 SMART-METADATA EDITION"
    "\n"
    "Harrowgate  Quantum-safe tools";

// The build moment: "Jan  3 2026" and "11:40:06". A reproducible build
// passes the moment of its SOURCE_DATE_EPOCH in (UTC, the compiler's
// format); any other build shows when this file was compiled.
#if defined(KEYHOLD_BUILD_DATE) && defined(KEYHOLD_BUILD_TIME)
constexpr const char* kBuildDate = KEYHOLD_BUILD_DATE;
constexpr const char* kBuildTime = KEYHOLD_BUILD_TIME;
#else
constexpr const char* kBuildDate = __DATE__;
constexpr const char* kBuildTime = __TIME__;
#endif

}  // namespace

void printVersion(std::ostream& out) {
  out << kBannerHead << "\n"
      << "Build: " << kBuildDate << " " << kBuildTime << "\n";
}

void printUsage(std::ostream& out) {
  out << kBannerHead << "\n\n"
      << "Secure post-quantum key vault with SMART metadata detection for:\n"
      << "  - Orvane\n"
      << "  - Pellisor\n"
      << "  - Tamberly\n\n"
      << "Usage:\n";
  // Only rows with a listing appear; wizard, help and --version are covered by the fixed Options
  // lines that follow.
  printCommandListings(out, Grammar::OperandsFirst);
  out << "Options:\n"
      << "  --help, -h, help      Show this help and exit.\n"
      << "  --version, -v         Show version information and exit.\n\n"
      << "Notes:\n"
      << "  - SMART metadata tries to infer:\n"
      << "      * tool:   Orvane / Pellisor / Tamberly / Unknown\n"
      << "      * scheme: ML-KEM-1024, Dilithium, AES-256-GCM, etc.\n"
      << "      * type:   private_key, public_key, shared_secret, symmetric_key, generic_file\n"
      << "      * role:   client / server\n"
      << "  - When there is doubt, Keyhold asks interactively (y/n or menu 0/1/2).\n"
      << "\n"
      << "More commands:\n";
  printCommandListings(out, Grammar::Options);
  // Only the Options-grammar rows accept --help and "--", so this note closes their section.
  out << "  Each of these takes --help; -- ends its options.\n";
}
