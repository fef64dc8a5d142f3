// Arbitrary file starts through key recognition by content and the facts
// read with it. Besides the sanitizers' findings, it aborts when a result
// leaves the vocabulary, when the same bytes are read differently twice or
// by the separate entry points, when a head kept in pieces differs from the
// file's start, when OpenSSL's error queue is left filled, or when
// inference does not follow its rule: a recognised key decides, anything
// else is classified by name and size alone.
#include <openssl/err.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "smart/key_content.hpp"
#include "smart/key_facts.hpp"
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

std::string shown(const KeyFacts& facts) {
  std::string weak;
  for (const std::string& reason : facts.weak) weak += reason + ",";
  return facts.fingerprint + "|" + std::to_string(facts.bits) + "|" + facts.notAfter + "|" + weak + "|" +
         facts.identity + "|" + (facts.holdsPrivateKey ? "private" : "public");
}

void checkVocabulary(const KeyContent& key) {
  static const std::set<std::string> tools{"OpenSSH", "OpenSSL", "OpenPGP", "age", "Java", "PuTTY"};
  static const std::set<std::string> types{"private_key", "public_key", "certificate"};
  if (!tools.count(key.tool) || !types.count(key.type)) fail("recognition left its vocabulary: " + shown(key));
  // Only sealed keys and bundles hide their algorithm; a keystore may hold
  // a certificate this OpenSSL cannot read.
  const bool mayHide = (key.tool == "OpenSSL" && key.type == "private_key") || key.tool == "Java";
  if (key.scheme.empty() && !mayHide) fail("no scheme: " + shown(key));
  for (const char c : key.scheme)
    if (static_cast<unsigned char>(c) < 0x20 || c == '|' || c == 0x7F) fail("scheme unfit for the vault: " + shown(key));
}

bool allOf(std::string_view text, std::string_view alphabet) {
  return text.find_first_not_of(alphabet) == std::string_view::npos;
}

// "SHA256:" and 43 base64 digits, 32 hex pairs, or 40 hex digits.
bool fingerprintShaped(std::string_view text) {
  constexpr std::string_view kBase64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  if (text.empty()) return true;
  if (text.substr(0, 7) == "SHA256:") return text.size() == 50 && allOf(text.substr(7), kBase64);
  if (text.size() == 95) return allOf(text, "0123456789ABCDEF:");
  return text.size() == 40 && allOf(text, "0123456789ABCDEF");
}

// "YYYY-MM-DDTHH:MM:SSZ".
bool timeShaped(std::string_view text) {
  if (text.empty()) return true;
  constexpr std::string_view kShape = "dddd-dd-ddTdd:dd:ddZ";
  if (text.size() != kShape.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i)
    if (kShape[i] == 'd' ? (text[i] < '0' || text[i] > '9') : text[i] != kShape[i]) return false;
  return true;
}

void checkFacts(const KeyReading& key) {
  const KeyFacts& facts = key.facts;
  if (!fingerprintShaped(facts.fingerprint)) fail("fingerprint out of shape: " + shown(facts));
  if (!timeShaped(facts.notAfter)) fail("end of validity out of shape: " + shown(facts));
  static const std::vector<std::string> kWeak{"rsa<2048", "dsa", "ec<224", "sha1-signature", "md5-signature"};
  std::size_t rank = 0;
  for (const std::string& reason : facts.weak) {
    const auto at = static_cast<std::size_t>(std::find(kWeak.begin(), kWeak.end(), reason) - kWeak.begin());
    if (at >= kWeak.size() || at < rank) fail("weakness unknown, twice or out of order: " + shown(facts));
    rank = at + 1;
  }
  if (facts.holdsPrivateKey != (key.content.type == "private_key")) fail("private key flag and type disagree");
  for (const char c : facts.identity)
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) fail("identity unfit for a line: " + shown(facts));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto reading = readKeyContent(input, size);
  if (ERR_peek_error() != 0) fail("OpenSSL's error queue left filled");
  const auto key = recognizeKeyContent(input, size);
  const auto facts = keyFacts(input, size);
  const std::optional<KeyContent> readContent = reading ? std::optional<KeyContent>(reading->content) : std::nullopt;
  if (shown(key) != shown(readContent)) fail("recognised differently the second time: " + shown(key));
  if (facts.has_value() != reading.has_value() || (facts && shown(*facts) != shown(reading->facts)))
    fail("facts read differently the second time");
  if (reading) {
    checkVocabulary(reading->content);
    checkFacts(*reading);
  }

  // The same start of a longer file: DER needs the whole file, nothing else changes.
  const auto longer = recognizeKeyContent(input, std::uint64_t{size} + 1);
  if (longer && (!key || shown(longer) != shown(key))) fail("a longer file recognised as something else");

  // Read through in uneven pieces, the head is the file's start.
  std::string head;
  const std::size_t piece = 1 + (size > 0 ? data[0] % 97 : 0);
  for (std::size_t at = 0; at < size; at += piece) keepKeyContentHead(head, input.substr(at, piece));
  if (head != input.substr(0, kKeyContentBytes)) fail("the kept head is not the file's start");

  // Through inference, under a name the size and name rules know and one
  // they do not: a recognised key decides, else name and size alone.
  for (const char* name : {"key", "client_kyber.pub"}) {
    const SmartInfo info = inferSmartInfo(name, size, "keys", input);
    const SmartInfo bySize = inferSmartInfo(name, size, "keys");
    if (key) {
      if (!info.identified || info.tool != key->tool || info.scheme != key->scheme || info.type != key->type ||
          info.role != bySize.role)
        fail("inference disagrees with recognition: " + smartSummary(info));
    } else if (smartSummary(info) != smartSummary(bySize) || info.identified != bySize.identified) {
      fail("inference of an unrecognised file left the name and size rules: " + smartSummary(info));
    }
  }
  return 0;
}
