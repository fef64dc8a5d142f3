// Arbitrary file starts through key recognition by content. Besides the
// sanitizers' findings, it aborts when a result leaves the vocabulary, when
// the same bytes are recognised differently twice, when a head kept in
// pieces differs from the file's start, or when OpenSSL's error queue is
// left filled.
#include <openssl/err.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

#include "smart/key_content.hpp"
#include "smart/smart_info.hpp"

namespace {

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "\n==keyhold-fuzz== property broken: %s\n", what.c_str());
  std::fflush(stderr);
  std::abort();
}

std::string shown(const std::optional<KeyContent>& key) {
  return key ? key->tool + "|" + key->scheme + "|" + key->type : "nothing";
}

void checkVocabulary(const KeyContent& key) {
  static const std::set<std::string> tools{"OpenSSH", "OpenSSL", "OpenPGP", "age"};
  static const std::set<std::string> types{"private_key", "public_key", "certificate"};
  if (!tools.count(key.tool) || !types.count(key.type)) fail("recognition left its vocabulary: " + shown(key));
  // Only a sealed PKCS#8 key hides its algorithm.
  if (key.scheme.empty() && !(key.tool == "OpenSSL" && key.type == "private_key")) fail("no scheme: " + shown(key));
  for (const char c : key.scheme)
    if (static_cast<unsigned char>(c) < 0x20 || c == '|' || c == 0x7F) fail("scheme unfit for the vault: " + shown(key));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto key = recognizeKeyContent(input, size);
  if (ERR_peek_error() != 0) fail("OpenSSL's error queue left filled");
  if (key) checkVocabulary(*key);
  if (shown(recognizeKeyContent(input, size)) != shown(key)) fail("recognised differently the second time");

  // The same start of a longer file: DER needs the whole file, nothing else changes.
  const auto longer = recognizeKeyContent(input, std::uint64_t{size} + 1);
  if (longer && (!key || shown(longer) != shown(key))) fail("a longer file recognised as something else");

  // Read through in uneven pieces, the head is the file's start.
  std::string head;
  const std::size_t piece = 1 + (size > 0 ? data[0] % 97 : 0);
  for (std::size_t at = 0; at < size; at += piece) keepKeyContentHead(head, input.substr(at, piece));
  if (head != input.substr(0, kKeyContentBytes)) fail("the kept head is not the file's start");

  // Through inference: a name the rules do not know leaves the content to decide.
  const SmartInfo info = inferSmartInfo("key", size, "keys", input);
  if (info.identified != key.has_value() || (key && (info.tool != key->tool || info.scheme != key->scheme)))
    fail("inference disagrees with recognition: " + smartSummary(info));
  return 0;
}
