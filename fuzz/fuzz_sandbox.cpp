/*
 * Builds one scratch tree per process on first use and removes it at exit, then runs each fuzz
 * input with the innermost directory, work, as the working directory. The Session constructor
 * saves the current directory as a descriptor, enters work and writes the input there as
 * vault.khv. The destructor empties work, checks that the two enclosing directories still hold
 * only their single child, and returns to the saved directory. Both halves share
 * previousDirectory, so Sessions must not overlap. fail reports a broken property and aborts.
 */
#include "fuzz_sandbox.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <vector>

namespace fs = std::filesystem;

namespace fuzz_sandbox {

namespace {

// <tmp>/keyhold-fuzz-XXXXXX/around/work: the inputs run in work; "around"
// and the top directory exist only to catch writes that climb out of it.
struct Layout {
  fs::path top;
  fs::path around;
  fs::path work;
};

void removeTop();

const Layout& layout() {
  // The lambda runs only once, on the first call, so every Session shares the same tree.
  static const Layout made = [] {
    const char* tmp = std::getenv("TMPDIR");
    // TMPDIR is used only when it is set and non-empty; otherwise /tmp.
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/keyhold-fuzz-XXXXXX";
    // mkdtemp fills in the XXXXXX inside pattern itself, so pattern then names the directory it
    // made.
    if (::mkdtemp(pattern.data()) == nullptr) {
      std::perror("keyhold fuzz: mkdtemp");
      std::abort();
    }
    Layout l{pattern, fs::path(pattern) / "around", fs::path(pattern) / "around" / "work"};
    fs::create_directories(l.work);
    return l;
  }();
  // Registered once, after the layout exists. removeTop calls layout() again and gets the tree
  // that was already built.
  static const bool cleanupRegistered = (std::atexit(removeTop), true);
  (void)cleanupRegistered;
  return made;
}

void removeTop() {
  std::error_code ignored;
  // Errors are ignored so that removal at exit cannot throw.
  fs::remove_all(layout().top, ignored);
}

std::vector<std::string> namesIn(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& item : fs::directory_iterator(dir)) names.push_back(item.path().filename().string());
  return names;
}

void expectOnly(const fs::path& dir, const std::vector<std::string>& expected) {
  const std::vector<std::string> found = namesIn(dir);
  // Each expected list holds at most one name, so the unspecified order of directory_iterator
  // cannot cause a false mismatch.
  if (found != expected) {
    std::string list;
    for (const auto& name : found) list += " '" + name + "'";
    fail("a write escaped the working directory: " + dir.string() + " holds" + list);
  }
}

int previousDirectory = -1;

}  // namespace

Session::Session(const std::uint8_t* data, std::size_t size) {
  const Layout& l = layout();
  // Kept as a descriptor so the destructor can return here with fchdir.
  previousDirectory = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (previousDirectory < 0 || ::chdir(l.work.c_str()) != 0) fail("cannot enter " + l.work.string());
  std::ofstream vault("vault.khv", std::ios::binary | std::ios::trunc);
  vault.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  if (!vault.flush()) fail("cannot write vault.khv");
}

Session::~Session() {
  const Layout& l = layout();
  for (const auto& item : fs::directory_iterator(l.work)) fs::remove_all(item.path());
  // top may hold only around, and around only work. Any other name means a write climbed out of
  // work.
  expectOnly(l.top, {"around"});
  expectOnly(l.around, {"work"});
  expectOnly(l.work, {});
  if (::fchdir(previousDirectory) != 0) fail("cannot return to the previous working directory");
  ::close(previousDirectory);
  previousDirectory = -1;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened yields the marker "<missing>" rather than an empty string.
  if (!in) return "<missing>";
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void fail(const std::string& what) {
  std::fprintf(stderr, "\n==keyhold-fuzz== property broken: %s\n", what.c_str());
  std::fflush(stderr);
  std::abort();
}

}  // namespace fuzz_sandbox
