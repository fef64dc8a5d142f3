// Every command numbers imports alike on damaged vaults: list, files,
// restore N, cat --import N and verify's messages, with the built binary.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "test_support.hpp"
#include "vault_fixtures.hpp"

namespace fs = std::filesystem;
using namespace fixtures;
using testing::HasSubstr;
using testing_support::readFile;
using testing_support::runKeyhold;
using testing_support::ScratchDir;
using testing_support::writeFile;

namespace {

// Import n is stamped "tn" from "dn"; a file's bytes name the file.
std::string head(int n) { return blockHead("t" + std::to_string(n), "d" + std::to_string(n)); }
std::string bytesOf(const std::string& name) { return "key material of " + name + "\n"; }
std::string file(const std::string& name) { return entry(name, bytesOf(name)); }

// An entry whose recorded size runs past the bytes present: the data is cut
// at a line end and holds what looks like an entry and an import's end.
std::string tornEntry(const std::string& name) {
  const std::string present = "cut data\ndatetime=t9\norigin=d9\n" + file("fake") + "#ENTRY_END\n\n";
  return "file=" + name + "\nsize=5000\ncrc32=0\n#DATA_BEGIN\n" + present;
}

struct NumberingCase {
  std::string name;
  std::string vault;
  std::vector<std::string> origins;  // import n's origin, as every command must see it
};

// One stored file as `files --json` numbers it.
struct Listed {
  int import;
  std::string origin;
  std::string name;
};

std::vector<Listed> filesJson() {
  const auto run = runKeyhold({"files", "--json"});
  std::vector<Listed> listed;
  const std::regex record("\"import\":([0-9]+),\"datetime\":\"[^\"]*\",\"origin\":\"([^\"]*)\",\"name\":\"([^\"]*)\"");
  for (std::sregex_iterator it(run.out.begin(), run.out.end(), record), end; it != end; ++it)
    listed.push_back({std::stoi((*it)[1]), (*it)[2], (*it)[3]});
  return listed;
}

void expectOneNumbering(const std::vector<std::string>& origins) {
  const int count = static_cast<int>(origins.size());
  // list: the n-th line is import n.
  std::string listed;
  for (int n = 1; n <= count; ++n) listed += "t" + origins[n - 1].substr(1) + " | " + origins[n - 1] + "\n";
  EXPECT_EQ(runKeyhold({"list"}).out, listed);

  // files: each file under the number of the import it came from.
  const std::vector<Listed> files = filesJson();
  std::map<int, std::set<std::string>> intactIn;
  for (const Listed& each : files) {
    SCOPED_TRACE(each.name);
    ASSERT_GE(each.import, 1);
    ASSERT_LE(each.import, count);
    EXPECT_EQ(each.origin, origins[each.import - 1]);
    EXPECT_NE(each.name, "fake") << "an entry inside damaged data joined import " << each.import;
    EXPECT_NE(each.name, "stray") << "an entry outside any import joined import " << each.import;
    EXPECT_EQ(each.name.substr(0, 2), "f" + origins[each.import - 1].substr(1)) << "another import's file";
    // cat --import n hands back exactly that copy, or fails for a torn one.
    const auto cat = runKeyhold({"cat", each.name, "--import", std::to_string(each.import)});
    if (each.name.find("torn") == std::string::npos) {
      EXPECT_EQ(cat.status, 0) << cat.err;
      EXPECT_EQ(cat.out, bytesOf(each.name));
      intactIn[each.import].insert(each.name);
    } else {
      EXPECT_EQ(cat.status, 1);
      EXPECT_EQ(cat.out, "");
    }
  }

  // restore n: import n's files, under import n's name.
  for (int n = 1; n <= count; ++n) {
    SCOPED_TRACE("restore " + std::to_string(n));
    const std::string into = "out" + std::to_string(n);
    const auto run = runKeyhold({"restore", std::to_string(n), into});
    EXPECT_THAT(run.out, HasSubstr("[Keyhold] Importacao " + std::to_string(n) + " (t" + origins[n - 1].substr(1) +
                                   " | " + origins[n - 1] + "): "));
    std::set<std::string> restored;
    if (fs::exists(into))
      for (const auto& item : fs::directory_iterator(into)) {
        restored.insert(item.path().filename().string());
        EXPECT_EQ(readFile(item.path()), bytesOf(item.path().filename().string()));
      }
    EXPECT_EQ(restored, intactIn[n]);
  }
  const auto beyond = runKeyhold({"restore", std::to_string(count + 1), "beyond"});
  EXPECT_EQ(beyond.status, 1);
  EXPECT_THAT(beyond.err, HasSubstr("Importacao " + std::to_string(count + 1) + " nao existe no vault."));

  // verify: every import it names carries that import's stamp and origin.
  const auto verify = runKeyhold({"verify"});
  const std::regex label("importacao ([0-9]+) \\(t([0-9]+) \\| d([0-9]+)\\)");
  for (std::sregex_iterator it(verify.out.begin(), verify.out.end(), label), end; it != end; ++it) {
    const int n = std::stoi((*it)[1]);
    ASSERT_GE(n, 1);
    ASSERT_LE(n, count);
    EXPECT_EQ("d" + (*it)[3].str(), origins[n - 1]) << it->str();
  }
  EXPECT_THAT(verify.out, HasSubstr("[Keyhold] Verificado: " + std::to_string(count) + " importacoes"));
}

TEST(ImportNumbering, EveryCommandNumbersDamagedVaultsAlike) {
  const std::string closed = kBlockEnd;
  const std::vector<NumberingCase> cases = {
      {"sound", head(1) + file("f1") + closed + head(2) + file("f2") + closed, {"d1", "d2"}},
      // The damaged import ends at the torn entry: what its data seemed to
      // hold (an entry, an import's end) belongs to no import.
      {"a cut inside data, then imports appended",
       head(1) + file("f1") + closed + head(2) + file("f2a") + tornEntry("f2torn") + head(3) + file("f3") + closed +
           head(4) + file("f4") + closed,
       {"d1", "d2", "d3", "d4"}},
      {"a cut inside an entry's header lines",
       head(1) + file("f1") + closed + head(2) + file("f2a") + "file=f2cut\nsize=40\n" + head(3) + file("f3") + closed,
       {"d1", "d2", "d3"}},
      {"a cut between imports: the end marker lost",
       head(1) + file("f1") + head(2) + file("f2") + closed + head(3) + file("f3") + closed, {"d1", "d2", "d3"}},
      {"two vaults end to end, the first cut inside data",
       head(1) + file("f1") + closed + head(2) + tornEntry("f2torn") + head(3) + file("f3") + closed + head(4) +
           file("f4") + closed,
       {"d1", "d2", "d3", "d4"}},
      {"a stray entry between imports",
       head(1) + file("f1") + closed + file("stray") + "#ENTRY_END\n\n" + head(2) + file("f2") + closed,
       {"d1", "d2"}},
      {"an empty import keeps its number",
       head(1) + file("f1") + closed + head(2) + closed + head(3) + file("f3") + closed, {"d1", "d2", "d3"}},
  };
  for (const NumberingCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    writeFile("vault.khv", c.vault);
    expectOneNumbering(c.origins);
  }
}

// A vault cut inside an import's data, then written to again: whatever the
// writer makes of the cut, every command agrees on the numbers after it.
TEST(ImportNumbering, AVaultCutThenAppendedToIsNumberedAlike) {
  ScratchDir dir;
  for (int n = 1; n <= 5; ++n) {
    const std::string directory = "d" + std::to_string(n);
    fs::create_directory(directory);
    writeFile(directory + "/f" + std::to_string(n) + ".pub", std::string(5000, static_cast<char>('a' + n)));
    ASSERT_EQ(runKeyhold({"add", directory}).status, 0);
    if (n == 3) fs::resize_file("vault.khv", fs::file_size("vault.khv") - 2000);
  }
  const std::string list = runKeyhold({"list"}).out;
  std::vector<std::string> origins;
  for (std::size_t at = 0; at < list.size(); at = list.find('\n', at) + 1)
    origins.push_back(list.substr(list.find(" | ", at) + 3, list.find('\n', at) - list.find(" | ", at) - 3));
  ASSERT_GE(origins.size(), 4U) << list;
  EXPECT_EQ(origins.back(), "d5");
  for (const Listed& each : filesJson()) {
    SCOPED_TRACE(each.name);
    EXPECT_EQ(each.origin, origins[each.import - 1]);
    EXPECT_EQ(each.name, "f" + each.origin.substr(1) + ".pub");
  }
  const auto last = runKeyhold({"restore", std::to_string(origins.size()), "out"});
  EXPECT_EQ(last.status, 0) << last.err;
  EXPECT_THAT(last.out, HasSubstr("| d5): 1 de 1 arquivos restaurados"));
  EXPECT_TRUE(fs::exists("out/f5.pub"));
  EXPECT_EQ(runKeyhold({"cat", "f4.pub", "--import", std::to_string(origins.size() - 1)}).out,
            std::string(5000, 'e'));
}

}  // namespace
