// Classification of stored files from name, size and import directory.

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>

#include "smart/smart_info.hpp"

namespace {

// One row per case: the three inputs to inferSmartInfo, then the five fields it must return. The
// label becomes the gtest test name through the generator at INSTANTIATE_TEST_SUITE_P, so each
// label must be unique and use only letters, digits and underscores.
struct InferenceCase {
  const char* label;  // test name suffix
  std::string fileName;
  std::uint64_t size;
  std::string directory;
  bool identified;
  std::string tool;
  std::string scheme;
  std::string type;
  std::string role;
};

// gtest finds this overload by argument-dependent lookup when it prints a failing parameter. It
// prints only the inputs, so a failure shows which file was being classified.
void PrintTo(const InferenceCase& c, std::ostream* os) {
  *os << c.fileName << " (" << c.size << " bytes) in " << c.directory;
}

// The rows fix the precedence the classifier keeps. An ML-KEM or Dilithium size (2400, 1184, 4896,
// 2592) outranks both extension and name. A kyber name beats a dilithium one. A shared secret
// needs exactly 32 bytes: at 33 it falls to generic_file, unidentified. A symmetric name must be
// the whole name, at 32 bytes. Role comes from the name, tool from the directory only.
const InferenceCase kInferenceCases[] = {
    // label, name, size, directory, identified, tool, scheme, type, role
    {"KyberNameUpperCase", "Kyber_Client.PUB", 77, "/keys", true, "UnknownTool", "ML-KEM-1024",
     "public_key", "client"},
    {"MlKemPrivateSizeAnyName", "notes.txt", 2400, "/keys", true, "UnknownTool", "ML-KEM-1024",
     "private_key", ""},
    {"MlKemPublicSizeAnyName", "notes.txt", 1184, "/keys", true, "UnknownTool", "ML-KEM-1024",
     "public_key", ""},
    {"KyberNameWithoutType", "kyber_data.dat", 100, "/keys", true, "UnknownTool", "ML-KEM-1024", "",
     ""},
    {"MlKemSizeBeatsDilithiumName", "dilithium_seed.prv", 2400, "/keys", true, "UnknownTool",
     "ML-KEM-1024", "private_key", ""},
    {"MlKemSizeBeatsDilithiumNameWithoutExtension", "dilithium.txt", 1184, "/keys", true,
     "UnknownTool", "ML-KEM-1024", "public_key", ""},
    {"KyberNameBeatsDilithiumName", "kyber_dilithium.pub", 10, "/keys", true, "UnknownTool",
     "ML-KEM-1024", "public_key", ""},
    {"PrvExtensionBeatsPublicSize", "x.prv", 1184, "/keys", true, "UnknownTool", "ML-KEM-1024",
     "private_key", ""},
    {"PrivateSizeBeatsPubExtension", "x.pub", 2400, "/keys", true, "UnknownTool", "ML-KEM-1024",
     "private_key", ""},
    {"PrvIsASubstringNotASuffix", "kyber.prv.bak", 10, "/keys", true, "UnknownTool", "ML-KEM-1024",
     "private_key", ""},
    {"DilithiumPrivateSize", "sig.key", 4896, "/keys", true, "UnknownTool", "Dilithium",
     "private_key", ""},
    {"DilithiumPublicSize", "sig.key", 2592, "/keys", true, "UnknownTool", "Dilithium", "public_key",
     ""},
    {"DilithiumPrivateSizeBeatsPubExtension", "dilithium.pub", 4896, "/keys", true, "UnknownTool",
     "Dilithium", "private_key", ""},
    {"DilithiumNameWithoutType", "dilithium.txt", 100, "/keys", true, "UnknownTool", "Dilithium", "",
     ""},
    {"SharedSecret32Bytes", "client_shared_secret.bin", 32, "/keys", true, "UnknownTool",
     "ML-KEM-1024", "shared_secret", "client"},
    {"SharedSecret33BytesFallsThrough", "client_shared_secret.bin", 33, "/keys", false,
     "UnknownTool", "", "generic_file", "client"},
    {"KyberBeatsSharedSecret", "kyber_shared_secret.bin", 32, "/keys", true, "UnknownTool",
     "ML-KEM-1024", "", ""},
    {"SymmetricExactNameFolded", "Symmetric.KEY", 32, "/keys", true, "UnknownTool", "AES-256-GCM",
     "symmetric_key", ""},
    {"SimmetricSpelling", "simmetric.key", 32, "/keys", true, "UnknownTool", "AES-256-GCM",
     "symmetric_key", ""},
    {"SymmetricNameMustBeWhole", "my_symmetric.key", 32, "/keys", false, "UnknownTool", "",
     "generic_file", ""},
    {"SymmetricWrongSize", "symmetric.key", 31, "/keys", false, "UnknownTool", "", "generic_file",
     ""},
    // Sizes are 64-bit: 2^32 + 2400 is not 2400, 2^32 + 32 is not 32.
    {"SizeAbove32BitsNotTruncated", "notes.txt", (std::uint64_t{1} << 32) + 2400, "/keys", false,
     "UnknownTool", "", "generic_file", ""},
    {"SymmetricSizeAbove32Bits", "symmetric.key", (std::uint64_t{1} << 32) + 32, "/keys", false,
     "UnknownTool", "", "generic_file", ""},
    {"ClientBeatsServer", "server_client.key", 10, "/keys", false, "UnknownTool", "", "generic_file",
     "client"},
    {"ServerRole", "SERVER.pub", 10, "/keys", false, "UnknownTool", "", "generic_file", "server"},
    {"EmptyNameDecidedBySize", "", 2592, "/keys", true, "UnknownTool", "Dilithium", "public_key", ""},
    {"EmptyNameEmptyFile", "", 0, "", false, "UnknownTool", "", "generic_file", ""},
    // The tool comes from the directory only, never from the file name.
    {"OrvaneDirectoryAnyCase", "orvane.txt", 10, "D:\\Out\\ORVANE\\keys", false, "Orvane", "",
     "generic_file", ""},
    {"OrvaneBeatsPellisor", "a", 10, "/pellisor/orvane", false, "Orvane", "", "generic_file", ""},
    {"PellisorDirectory", "a", 10, "/srv/PelliSor-out", false, "Pellisor", "", "generic_file", ""},
    {"TamberDirectory", "a", 10, "/x/Tamber", false, "Tamberly", "", "generic_file", ""},
    {"TamberrlysetDirectory", "a", 10, "/x/TAMBERRLYSET/", false, "Tamberly", "", "generic_file", ""},
    {"ToolNameInFileOnly", "orvane_client.key", 10, "/keys", false, "UnknownTool", "",
     "generic_file", "client"},
    // Bytes above 0x7F pass through lower-casing and matching untouched.
    {"NonAsciiBytesKept", "\xC4kyber.bin", 10, "/\xC9orvane", true, "Orvane", "ML-KEM-1024", "",
     ""},
};

// The parameterised suite; each case of kInferenceCases runs ClassifiesFile once.
class SmartInference : public ::testing::TestWithParam<InferenceCase> {};

TEST_P(SmartInference, ClassifiesFile) {
  const InferenceCase& c = GetParam();
  const SmartInfo info = inferSmartInfo(c.fileName, c.size, c.directory);
  // Each field is checked on its own, so a failure names the field that went wrong rather than
  // only the record.
  EXPECT_EQ(info.identified, c.identified);
  EXPECT_EQ(info.tool, c.tool);
  EXPECT_EQ(info.scheme, c.scheme);
  EXPECT_EQ(info.type, c.type);
  EXPECT_EQ(info.role, c.role);
}

// The lambda returns the row's label, so a case reports as, for example,
// Cases/SmartInference.ClassifiesFile/ServerRole.
INSTANTIATE_TEST_SUITE_P(Cases, SmartInference, ::testing::ValuesIn(kInferenceCases),
                         [](const ::testing::TestParamInfo<InferenceCase>& info) {
                           return std::string(info.param.label);
                         });

// The classifier folds case itself (see OrvaneDirectoryAnyCase), but detectTool is given only
// lower-case paths here. "tamberrly" with a double r still maps to Tamberly, and an empty path
// gives UnknownTool.
TEST(SmartInferenceDetectTool, ExpectsLowerCasedPath) {
  EXPECT_EQ(detectTool("/out/orvane"), "Orvane");
  EXPECT_EQ(detectTool("/out/tamberrly"), "Tamberly");
  EXPECT_EQ(detectTool(""), "UnknownTool");
}

TEST(SmartInferenceAsciiLower, FoldsOnlyAsciiCapitals) {
  // All 256 byte values, byte 0 included; push_back keeps the NUL, so the length check below also
  // catches a fold that stops at the first zero byte.
  std::string every;
  for (int b = 0; b < 256; ++b) every.push_back(static_cast<char>(b));
  const std::string lowered = asciiLower(every);
  ASSERT_EQ(lowered.size(), 256U);
  for (int b = 0; b < 256; ++b) {
    // For example 'A' (65) becomes 97, 'a', while '[' (91) and 0xC4 (196) come back unchanged.
    const int expected = (b >= 'A' && b <= 'Z') ? b + 32 : b;
    // The cast to unsigned char makes bytes above 0x7F compare as 128..255 instead of negative
    // values.
    EXPECT_EQ(static_cast<unsigned char>(lowered[static_cast<std::size_t>(b)]), expected)
        << "byte " << b;
  }
}

// smartSummary writes tool|scheme|type|role and puts '-' in place of an empty field; identified is
// not part of it.
TEST(SmartInferenceSummary, JoinsFieldsWithDashForEmpty) {
  SmartInfo info{true, "Orvane", "ML-KEM-1024", "private_key", "client"};
  EXPECT_EQ(smartSummary(info), "Orvane|ML-KEM-1024|private_key|client");

  info = {true, "UnknownTool", "Dilithium", "", ""};
  EXPECT_EQ(smartSummary(info), "UnknownTool|Dilithium|-|-");

  // A default SmartInfo has all four strings empty.
  EXPECT_EQ(smartSummary(SmartInfo{}), "-|-|-|-");

  // A typed description is written as it is, bars and blanks included.
  info = {true, "Pellisor", " a|b ", "generic_file", ""};
  EXPECT_EQ(smartSummary(info), "Pellisor| a|b |generic_file|-");
}

// Traced for client_kyber.prv at 3 bytes in C:\keys: the kyber name gives ML-KEM-1024, .prv gives
// private_key, client gives the role, and the directory names no tool, so it is UnknownTool.
TEST(SmartInferenceSummary, OfInferredRecord) {
  EXPECT_EQ(smartSummary(inferSmartInfo("kyber_data.dat", 100, "/keys")),
            "UnknownTool|ML-KEM-1024|-|-");
  EXPECT_EQ(smartSummary(inferSmartInfo("client_kyber.prv", 3, "C:\\keys")),
            "UnknownTool|ML-KEM-1024|private_key|client");
}

}  // namespace
