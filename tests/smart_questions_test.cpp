// The questions asked about a file that inference left unidentified: what is
// asked when and what an answer means (through a mock questioner), and the
// console dialogue byte for byte (through string streams).

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <ostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "smart/smart_info.hpp"
#include "smart/smart_questions.hpp"

namespace {

using ::testing::Return;
using ::testing::StrictMock;

// The 32-byte menu exactly as the console overload writes it. It ends on the prompt with no
// newline, so the answer is typed on the same line.
std::string menuText(const std::string& file) {
  return "[Keyhold] Arquivo " + file +
         " tem 32 bytes. Pode ser shared_secret ou chave simtrica.\n"
         "  [1] ML-KEM shared_secret\n"
         "  [2] AES-256-GCM symmetric key\n"
         "  [0] No sei / deixar generico\n"
         "Escolha (0/1/2): ";
}

// The size is written in decimal by std::to_string, so 32 shows as "(32 bytes)".
std::string descriptionText(const std::string& file, std::uint64_t size) {
  return "[Keyhold] Arquivo " + file + " (" + std::to_string(size) +
         " bytes) nao foi reconhecido automaticamente.\n"
         "  Digite uma breve descricao (ex: 'Kyber private key', 'Dilithium pubkey', "
         "'AES-256 key')\n"
         "  ou deixe em branco para pular: ";
}

// istreambuf_iterator skips no whitespace, so this returns every byte the questions left unread,
// blank lines included.
std::string restOf(std::istream& in) {
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// ---- question logic, independent of the console ----

class MockQuestioner : public SmartQuestioner {
 public:
  // The suites wrap this in a StrictMock, so any call not expected fails the test. Each test
  // therefore states exactly which questions are asked and how often.
  MOCK_METHOD(ThirtyTwoByteAnswer, askThirtyTwoByteMenu, (const std::string&), (override));
  MOCK_METHOD(std::string, askDescription, (const std::string&, std::uint64_t), (override));
};

struct MenuCase {
  const char* label;
  std::string fileName;
  std::uint64_t size;
  bool menuAsked;
};

void PrintTo(const MenuCase& c, std::ostream* os) { *os << c.fileName << " " << c.size; }

// The menu is offered only at exactly 32 bytes with ".bin" anywhere in the case-folded name.
// "a.bin.bak" qualifies; "abin" does not. 2^32+32 shows the size is not cut to 32 bits.
const MenuCase kMenuCases[] = {
    {"BinLowerCase", "keymat.bin", 32, true},
    {"BinUpperCase", "KEYMAT.BIN", 32, true},
    {"BinInsideName", "a.bin.bak", 32, true},
    {"NoDotBeforeBin", "abin", 32, false},
    {"ThirtyOneBytes", "a.bin", 31, false},
    {"ThirtyThreeBytes", "a.bin", 33, false},
    {"SizeAbove32Bits", "a.bin", (std::uint64_t{1} << 32) + 32, false},
};

class SmartQuestionsMenu : public ::testing::TestWithParam<MenuCase> {};

TEST_P(SmartQuestionsMenu, AskedOnlyForThirtyTwoByteBin) {
  const MenuCase& c = GetParam();
  StrictMock<MockQuestioner> questioner;
  // Answering Neither leaves the file unidentified, so the description question still follows it.
  if (c.menuAsked) {
    EXPECT_CALL(questioner, askThirtyTwoByteMenu(c.fileName))
        .WillOnce(Return(ThirtyTwoByteAnswer::Neither));
  }
  // An empty description leaves the record unidentified, which every row expects.
  EXPECT_CALL(questioner, askDescription(c.fileName, c.size)).WillOnce(Return(""));
  SmartInfo info;
  askSmartQuestions(info, c.fileName, c.size, questioner);
  EXPECT_FALSE(info.identified);
}

INSTANTIATE_TEST_SUITE_P(Cases, SmartQuestionsMenu, ::testing::ValuesIn(kMenuCases),
                         [](const ::testing::TestParamInfo<MenuCase>& info) {
                           return std::string(info.param.label);
                         });

// No expectations are set, so any question asked fails the strict mock; an identified record must
// come back unchanged.
TEST(SmartQuestionsLogic, IdentifiedRecordIsNotQuestioned) {
  StrictMock<MockQuestioner> questioner;
  SmartInfo info{true, "Orvane", "Dilithium", "", ""};
  const SmartInfo before = info;
  askSmartQuestions(info, "keymat.bin", 32, questioner);
  EXPECT_EQ(smartSummary(info), smartSummary(before));
}

// Tool Pellisor and role server come from inference and must survive. Answer 1 or 2 identifies the
// file, so no description is asked afterwards; the strict mock would fail on one.
TEST(SmartQuestionsLogic, MenuAnswersSetSchemeAndTypeKeepToolAndRole) {
  const SmartInfo inferred{false, "Pellisor", "", "generic_file", "server"};
  {
    StrictMock<MockQuestioner> questioner;
    EXPECT_CALL(questioner, askThirtyTwoByteMenu("server.bin"))
        .WillOnce(Return(ThirtyTwoByteAnswer::SharedSecret));
    SmartInfo info = inferred;
    askSmartQuestions(info, "server.bin", 32, questioner);
    EXPECT_TRUE(info.identified);
    EXPECT_EQ(smartSummary(info), "Pellisor|ML-KEM-1024|shared_secret|server");
  }
  {
    StrictMock<MockQuestioner> questioner;
    EXPECT_CALL(questioner, askThirtyTwoByteMenu("server.bin"))
        .WillOnce(Return(ThirtyTwoByteAnswer::SymmetricKey));
    SmartInfo info = inferred;
    askSmartQuestions(info, "server.bin", 32, questioner);
    EXPECT_TRUE(info.identified);
    EXPECT_EQ(smartSummary(info), "Pellisor|AES-256-GCM|symmetric_key|server");
  }
}

// The description is taken verbatim, surrounding blanks kept, and becomes the scheme; type stays
// generic_file.
TEST(SmartQuestionsLogic, DescriptionBecomesSchemeOthersKept) {
  StrictMock<MockQuestioner> questioner;
  EXPECT_CALL(questioner, askDescription("Notes.TXT", 5)).WillOnce(Return(" Kyber private key "));
  SmartInfo info{false, "Orvane", "", "generic_file", "client"};
  askSmartQuestions(info, "Notes.TXT", 5, questioner);
  EXPECT_TRUE(info.identified);
  EXPECT_EQ(info.scheme, " Kyber private key ");
  EXPECT_EQ(smartSummary(info), "Orvane| Kyber private key |generic_file|client");
}

// ---- the console dialogue ----

enum class Prompts { None, Menu, Description, Both };

// prompts names which of the two prompts must appear in the output, always the menu before the
// description.
struct ConsoleCase {
  const char* label;
  std::string fileName;
  std::uint64_t size;
  std::string input;
  Prompts prompts;
  bool identified;
  std::string scheme;
  std::string type;
  std::string restOfInput;  // what the questions leave for the next reader
};

void PrintTo(const ConsoleCase& c, std::ostream* os) {
  *os << c.fileName << " " << c.size << " input " << ::testing::PrintToString(c.input);
}

// Reading rules shown here: the menu answer is the first number after any blank lines, and the
// rest of its line is dropped. Anything not 1 or 2 means neither, including a letter, a value too
// large, or one that would wrap to 1 or 2 in 32 bits. The description is the next whole line,
// untrimmed. End of input still shows every prompt.
const ConsoleCase kConsoleCases[] = {
    // label, file, size, input, prompts, identified, scheme, type, rest of input
    {"Answer1", "KEYMAT.BIN", 32, "1\nnext\n", Prompts::Menu, true, "ML-KEM-1024", "shared_secret",
     "next\n"},
    {"Answer2", "KEYMAT.BIN", 32, "2\n", Prompts::Menu, true, "AES-256-GCM", "symmetric_key", ""},
    {"Answer0ThenEmptyLine", "KEYMAT.BIN", 32, "0\n\nnext\n", Prompts::Both, false, "",
     "generic_file", "next\n"},
    {"Answer0ThenDescription", "KEYMAT.BIN", 32, "0\nMy key\nnext\n", Prompts::Both, true, "My key",
     "generic_file", "next\n"},
    {"OtherNumberMeansNeither", "KEYMAT.BIN", 32, "3\n\n", Prompts::Both, false, "", "generic_file",
     ""},
    {"BlankLinesBeforeNumber", "KEYMAT.BIN", 32, "\n  \n\t\n   1\nnext\n", Prompts::Menu, true,
     "ML-KEM-1024", "shared_secret", "next\n"},
    {"WordsAfterNumberDiscarded", "KEYMAT.BIN", 32, "1 and more words\nnext\n", Prompts::Menu, true,
     "ML-KEM-1024", "shared_secret", "next\n"},
    {"WordsAfterZeroNotTakenAsDescription", "KEYMAT.BIN", 32, "0 and more\nReal text\n",
     Prompts::Both, true, "Real text", "generic_file", ""},
    {"SignedAnswer", "KEYMAT.BIN", 32, "+2\n", Prompts::Menu, true, "AES-256-GCM", "symmetric_key",
     ""},
    {"CarriageReturnAfterNumber", "KEYMAT.BIN", 32, "2\r\nnext\n", Prompts::Menu, true,
     "AES-256-GCM", "symmetric_key", "next\n"},
    {"LetterCountsAsZero", "KEYMAT.BIN", 32, "x\nMy key\n", Prompts::Both, true, "My key",
     "generic_file", ""},
    {"LetterLineDiscardedWhole", "KEYMAT.BIN", 32, "abc 1\n\nnext\n", Prompts::Both, false, "",
     "generic_file", "next\n"},
    {"NumberTooLargeIsNeither", "KEYMAT.BIN", 32, "99999999999\nDesc\n", Prompts::Both, true, "Desc",
     "generic_file", ""},
    // 2^32 + 1 and -(2^32 - 2) would read as 1 and 2 if cut to 32 bits.
    {"TwoToThe32Plus1IsNotOne", "KEYMAT.BIN", 32, "4294967297\n\n", Prompts::Both, false, "",
     "generic_file", ""},
    {"NegativeWrappingToTwoIsNotTwo", "KEYMAT.BIN", 32, "-4294967294\n\n", Prompts::Both, false, "",
     "generic_file", ""},
    {"EndOfInputAtMenu", "KEYMAT.BIN", 32, "", Prompts::Both, false, "", "generic_file", ""},
    {"BlankLinesThenEndOfInput", "KEYMAT.BIN", 32, "\n  \n", Prompts::Both, false, "",
     "generic_file", ""},
    {"NumberAtEndOfInput", "KEYMAT.BIN", 32, "2", Prompts::Menu, true, "AES-256-GCM",
     "symmetric_key", ""},
    {"ThirtyThreeBytesNoMenu", "keymat.bin", 33, "1\n", Prompts::Description, true, "1",
     "generic_file", ""},
    {"NotBinNoMenu", "notes.txt", 32, "Kyber private key\n", Prompts::Description, true,
     "Kyber private key", "generic_file", ""},
    {"DescriptionNotTrimmed", "notes.txt", 32, "  spaced out  \nnext\n", Prompts::Description, true,
     "  spaced out  ", "generic_file", "next\n"},
    {"DescriptionOnlySpaces", "notes.txt", 32, "   \n", Prompts::Description, true, "   ",
     "generic_file", ""},
    {"DescriptionLastLineWithoutLineFeed", "notes.txt", 32, "partial", Prompts::Description, true,
     "partial", "generic_file", ""},
    {"DescriptionEndOfInput", "notes.txt", 32, "", Prompts::Description, false, "", "generic_file",
     ""},
    {"IdentifiedByInferenceReadsNothing", "client_shared_secret.bin", 32, "1\n", Prompts::None, true,
     "ML-KEM-1024", "shared_secret", "1\n"},
};

class SmartQuestionsConsole : public ::testing::TestWithParam<ConsoleCase> {};

TEST_P(SmartQuestionsConsole, Dialogue) {
  const ConsoleCase& c = GetParam();
  // The directory /keys/orvane gives tool Orvane, so the test can check that the questions never
  // overwrite tool or role.
  SmartInfo info = inferSmartInfo(c.fileName, c.size, "/keys/orvane");
  const SmartInfo inferred = info;
  std::istringstream in(c.input);
  std::ostringstream out;

  askSmartQuestions(info, c.fileName, c.size, in, out);

  std::string expectedOutput;
  // Expected output is built from the prompts flag: "0\nMy key\n" on a 32-byte .bin gives menu
  // text then description text.
  if (c.prompts == Prompts::Menu || c.prompts == Prompts::Both) expectedOutput += menuText(c.fileName);
  if (c.prompts == Prompts::Description || c.prompts == Prompts::Both) {
    expectedOutput += descriptionText(c.fileName, c.size);
  }
  EXPECT_EQ(out.str(), expectedOutput);
  EXPECT_EQ(info.identified, c.identified);
  EXPECT_EQ(info.scheme, c.scheme);
  EXPECT_EQ(info.type, c.type);
  EXPECT_EQ(info.tool, inferred.tool);
  EXPECT_EQ(info.role, inferred.role);
  // This shows the questions consume only their own lines and leave the rest, e.g. "next\n", for
  // the next file.
  EXPECT_EQ(restOf(in), c.restOfInput);
}

INSTANTIATE_TEST_SUITE_P(Cases, SmartQuestionsConsole, ::testing::ValuesIn(kConsoleCases),
                         [](const ::testing::TestParamInfo<ConsoleCase>& info) {
                           return std::string(info.param.label);
                         });

// One input stream serves every file of an import, as standard input does.
struct ImportedFile {
  std::string name;
  std::uint64_t size;
};

// One stream is shared by three files, as standard input would be, so input a question leaves
// unread would be seen by the next file's question. Each record is re-inferred, so one test can
// call this twice.
std::string askAll(const std::string& input, const ImportedFile (&files)[3], SmartInfo (&infos)[3]) {
  std::istringstream in(input);
  std::ostringstream out;
  for (int i = 0; i < 3; ++i) {
    infos[i] = inferSmartInfo(files[i].name, files[i].size, "/keys");
    askSmartQuestions(infos[i], files[i].name, files[i].size, in, out);
  }
  return out.str();
}

TEST(SmartQuestionsAcrossFiles, BadMenuAnswerDoesNotSilenceLaterFiles) {
  const ImportedFile files[3] = {{"a.bin", 32}, {"b.bin", 32}, {"notes.txt", 7}};
  SmartInfo infos[3];

  // Trace: "x" is neither and its line is dropped; the empty line is a.bin's blank description;
  // "2" makes b.bin a symmetric key; notes.txt at 7 bytes gets no menu and takes "later text".
  askAll("x\n\n2\nlater text\n", files, infos);
  EXPECT_FALSE(infos[0].identified);
  EXPECT_EQ(smartSummary(infos[1]), "UnknownTool|AES-256-GCM|symmetric_key|-");
  EXPECT_EQ(infos[2].scheme, "later text");

  // The too-large number counts as neither, "first" becomes a.bin's description, "1" makes b.bin a
  // shared secret, and "third" goes to notes.txt.
  askAll("99999999999\nfirst\n1\nthird\n", files, infos);
  EXPECT_EQ(infos[0].scheme, "first");
  EXPECT_EQ(infos[1].type, "shared_secret");
  EXPECT_EQ(infos[2].scheme, "third");
}

TEST(SmartQuestionsAcrossFiles, EndOfInputLeavesEveryLaterFileUnidentified) {
  const ImportedFile files[3] = {{"a.bin", 32}, {"b.bin", 32}, {"notes.txt", 7}};
  SmartInfo infos[3];
  // After "0" the stream is at its end: a.bin's description reads nothing, then b.bin and
  // notes.txt find no input at all.
  const std::string output = askAll("0\n", files, infos);
  for (const SmartInfo& info : infos) EXPECT_FALSE(info.identified);
  // Every prompt is still shown; none waits for input that cannot come.
  EXPECT_EQ(output, menuText("a.bin") + descriptionText("a.bin", 32) + menuText("b.bin") +
                        descriptionText("b.bin", 32) + descriptionText("notes.txt", 7));
}

// The prompt must be on screen before the program waits for the answer.
class SyncCountingBuf : public std::stringbuf {
 public:
  // The count of flushes of the output so far; the input buffer below reads it.
  int syncs = 0;

 protected:
  // Called through pubsync on each std::flush or endl, so each flush bumps the count.
  int sync() override {
    ++syncs;
    return std::stringbuf::sync();
  }
};

// Hands out one byte per underflow and notes how often the output had been
// flushed when each byte was first asked for.
class WatchingInputBuf : public std::streambuf {
 public:
  // -1 marks a byte that has not yet been asked for.
  WatchingInputBuf(std::string text, const SyncCountingBuf& out)
      : text_(std::move(text)), syncsAtByte_(text_.size(), -1), out_(out) {}
  int syncsAtByte(std::size_t index) const { return syncsAtByte_[index]; }

 protected:
  // Each call hands out one byte, so every read that needs a new byte reaches this function and is
  // recorded.
  int_type underflow() override {
    if (next_ >= text_.size()) return traits_type::eof();
    if (syncsAtByte_[next_] < 0) syncsAtByte_[next_] = out_.syncs;
    current_ = text_[next_++];
    // A one-character get area: once current_ is consumed the stream must call underflow again.
    setg(&current_, &current_, &current_ + 1);
    return traits_type::to_int_type(current_);
  }

 private:
  std::string text_;
  std::vector<int> syncsAtByte_;
  std::size_t next_ = 0;
  char current_ = 0;
  const SyncCountingBuf& out_;
};

// A freshly built istream has no tied ostream, so only an explicit flush in askSmartQuestions can
// raise the count. Byte 0 ("0") must be read after at least one flush, the menu's. Byte 2 ("D")
// must be read after two, the menu's and the description's.
TEST(SmartQuestionsConsoleFlush, PromptFlushedBeforeEachRead) {
  SyncCountingBuf outBuf;
  std::ostream out(&outBuf);
  WatchingInputBuf inBuf("0\nD\n", outBuf);
  std::istream in(&inBuf);
  SmartInfo info;
  askSmartQuestions(info, "k.bin", 32, in, out);
  EXPECT_EQ(info.scheme, "D");
  EXPECT_GE(inBuf.syncsAtByte(0), 1);  // the menu answer
  EXPECT_GE(inBuf.syncsAtByte(2), 2);  // the description
  EXPECT_EQ(outBuf.str(), menuText("k.bin") + descriptionText("k.bin", 32));
}

}  // namespace
