/*
 * Runs shared URL conformance data files, read from TALVOREN_CONFORMANCE_DIR, against parse_url
 * and domain_to_ascii. Each file is read as raw text, its lone surrogate escapes are rewritten,
 * and the result is parsed with nlohmann::json. Each object case yields a mismatch string that is
 * empty on agreement. record then weighs it against a per-file list of known failures and counts
 * it in a Tally, and print writes one summary line per file.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "net/idna.hpp"
#include "net/url.hpp"

namespace talvoren::net {
namespace {

using nlohmann::json;

bool is_surrogate_escape(std::string_view text, std::size_t at, unsigned low, unsigned high) {
  if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return false;
  const unsigned value = std::stoul(std::string(text.substr(at + 2, 4)), nullptr, 16);
  return value >= low && value <= high;
}

// The test data holds a few lone UTF-16 surrogates ("\ud900"), which a URL
// receives as U+FFFD; the JSON reader refuses them, so they are replaced
// before reading. Pairs are kept.
std::string replace_lone_surrogates(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // An escaped backslash is copied as a pair and both characters are consumed, so text such as a
    // literal backslash followed by "ud900" is never taken for an escape.
    if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == '\\') {
      out += "\\\\";
      ++i;
      continue;
    }
    // A high half directly followed by a low half is a valid pair and its twelve characters are
    // copied unchanged; i += 11 plus the loop's ++i steps past all twelve.
    if (is_surrogate_escape(text, i, 0xD800, 0xDBFF) &&
        is_surrogate_escape(text, i + 6, 0xDC00, 0xDFFF)) {
      out += text.substr(i, 12);
      i += 11;
      continue;
    }
    if (is_surrogate_escape(text, i, 0xD800, 0xDFFF)) {
      out += "\\ufffd";
      i += 5;
      continue;
    }
    out += text[i];
  }
  return out;
}

// The whole file is read into one string so the surrogate rewrite can see escapes that span
// arbitrary positions before JSON parsing.
json load(const std::string& name) {
  std::ifstream in(std::string(TALVOREN_CONFORMANCE_DIR) + "/url/" + name);
  // A file that cannot be opened is reported as a test failure at this point rather than silently
  // yielding no cases.
  EXPECT_TRUE(in.good()) << "cannot open " << name;
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return json::parse(replace_lone_surrogates(text));
}

// Cases expected to fail, by input, each with the reason. A listed case that
// starts passing is reported too, so the list stays exact.
using KnownFailures = std::map<std::string, const char*>;

// ICU 72 carries the IDNA mapping tables of Unicode 15.0; the test data
// follows later tables, which changed these code points.
constexpr const char* kCapitalSharpS =
    "U+1E9E now maps to U+00DF; the older tables map it to \"ss\"";
constexpr const char* kGeorgianCapitals =
    "Georgian capitals U+10A0..U+10C5 are now mapped to small letters; disallowed before";
constexpr const char* kNewerTables =
    "code points disallowed in the older tables are now valid, mapped or ignored";
constexpr const char* kEmptyResult =
    "a URL host may not be empty, while plain UTS #46 gives the empty string";

// Empty, so every parsing case must match, and any mismatch counts as unexpected.
const KnownFailures kUrlKnownFailures = {};

// Keys are compared by exact string equality with each case's input, so an entry must match the
// test data's input character for character.
const KnownFailures kToAsciiKnownFailures = {
    {"look\u180Eout.net", kNewerTables}, {"look\u206Bout.net", kNewerTables},
    {"\u04C0.com", kNewerTables},        {"\U0002F868.com", kNewerTables},
    {"\u2183.com", kNewerTables},        {"\u1E9E.com", kCapitalSharpS},
    {"\u1E9E.foo.com", kCapitalSharpS},
};

// The empty-string key is the case whose input is "", listed under kEmptyResult.
const KnownFailures kIdnaKnownFailures = {
    {"", kEmptyResult},
    {"FA\u1E9E.de", kCapitalSharpS},
    {"FA\u1E9E.DE", kCapitalSharpS},
    {"\uF951\U0002F868\U0002F874\U0002F91F\U0002F95F\U0002F9BF", kNewerTables},
    {"=\u0338\u1899>\u0338.\u1109\u1169\u11BE-\u1874\u10A0", kGeorgianCapitals},
    {"\u2260\u1899\u226F.\uC1A3-\u1874\u10A0", kGeorgianCapitals},
    {"\U0001E925\U000E016E\uFF0E\u1844\u10AE", kGeorgianCapitals},
    {"\U0001E925\U000E016E.\u1844\u10AE", kGeorgianCapitals},
    {"\U0001E903\U000E016E.\u1844\u10AE", kGeorgianCapitals},
    {"\U0001E903.\u1844\u10AE", kGeorgianCapitals},
    {"\U0001E903\U000E016E\uFF0E\u1844\u10AE", kGeorgianCapitals},
    {"\U0001E925.\u1844\u10AE", kGeorgianCapitals},
    {"\u00DF\uFF61\U000102F3\u10AC\u0FB8", kGeorgianCapitals},
    {"\u00DF\u3002\U000102F3\u10AC\u0FB8", kGeorgianCapitals},
    {"SS\u3002\U000102F3\u10AC\u0FB8", kGeorgianCapitals},
    {"Ss\u3002\U000102F3\u10AC\u0FB8", kGeorgianCapitals},
    {"SS.\U000102F3\u10AC\u0FB8", kGeorgianCapitals},
    {"Ss.\U000102F3\u10AC\u0FB8", kGeorgianCapitals},
    {"SS\uFF61\U000102F3\u10AC\u0FB8", kGeorgianCapitals},
    {"Ss\uFF61\U000102F3\u10AC\u0FB8", kGeorgianCapitals},
    {"\u10BA\U000102F8\U000E0104\u3002\U0001D7DD\uD7F6\u103A", kGeorgianCapitals},
    {"\u10BA\U000102F8\U000E0104\u30025\uD7F6\u103A", kGeorgianCapitals},
    {"\u10BA\U000102F8.5\uD7F6\u103A", kGeorgianCapitals},
    {"\uA846\u3002\u2183\u0FB5\uB1AE-", kNewerTables},
    {"\uA846\u3002\u2183\u0FB5\u1102\u116A\u11C1-", kNewerTables},
    {"\u2132\u17D2.=\u0338", kNewerTables},
    {"\u2132\u17D2.\u2260", kNewerTables},
    {"\uA9D0\u04C0\u1BAA\u08F6\uFF0E\uB235", kNewerTables},
    {"\uA9D0\u04C0\u1BAA\u08F6\uFF0E\u1102\u116F\u11BC", kNewerTables},
    {"\uA9D0\u04C0\u1BAA\u08F6.\uB235", kNewerTables},
    {"\uA9D0\u04C0\u1BAA\u08F6.\u1102\u116F\u11BC", kNewerTables},
    {"\u3002\u3002\u10A3\u226F", kGeorgianCapitals},
    {"\u3002\u3002\u10A3>\u0338", kGeorgianCapitals},
    {"\u06B9\uFF0E\u1873\u115F", kNewerTables},
    {"\u06B9.\u1873\u115F", kNewerTables},
    {"SS\uAAF6\u18A5.\u22B6\u10C1\u10B6", kGeorgianCapitals},
    {"Ss\uAAF6\u18A5.\u22B6\u10C1\u2D16", kGeorgianCapitals},
    {"\u10BA.\u03A3", kGeorgianCapitals},
    {"\u10BA.\u03C2", kGeorgianCapitals},
    {"\u10BA.\u03C3", kGeorgianCapitals},
    {"\u10A1\u755D.<\u0338", kGeorgianCapitals},
    {"\u10A1\u755D.\u226E", kGeorgianCapitals},
    {"\U0001F57C\uFF0E\uFFA0", kNewerTables},
    {"\U0001F57C.\u1160", kNewerTables},
    {"\u03C2\u10C5\u3002\u075A", kGeorgianCapitals},
    {"\u03A3\u10C5\u3002\u075A", kGeorgianCapitals},
    {"\u03A3\u10C5.\u075A", kGeorgianCapitals},
    {"\U00010A57.\u10A9\u10B5", kGeorgianCapitals},
    {"\U00010A57.\u10A9\u2D15", kGeorgianCapitals},
    {"\U0003293120.\u97F3.\uA8661.", kNewerTables},
    {"\u10B5\u3002\u06F0\u226E\u00DF\u0745", kGeorgianCapitals},
    {"\u10B5\u3002\u06F0<\u0338\u00DF\u0745", kGeorgianCapitals},
    {"\u10B5\u3002\u06F0\u226ESS\u0745", kGeorgianCapitals},
    {"\u10B5\u3002\u06F0<\u0338SS\u0745", kGeorgianCapitals},
    {"\u10B5\u3002\u06F0\u226ESs\u0745", kGeorgianCapitals},
    {"\u10B5\u3002\u06F0<\u0338Ss\u0745", kGeorgianCapitals},
    {"\u10B5.\u06F0<\u0338SS\u0745", kGeorgianCapitals},
    {"\u10B5.\u06F0\u226ESS\u0745", kGeorgianCapitals},
    {"\u10B5.\u06F0\u226ESs\u0745", kGeorgianCapitals},
    {"\u10B5.\u06F0<\u0338Ss\u0745", kGeorgianCapitals},
    {"\U00032B9A9\uA369\u17D3.ss", kNewerTables},
    {"\U00032B9A9\uA369\u17D3.SS", kNewerTables},
    {"\u10B6\u0366.", kGeorgianCapitals},
    {"\u08BB.\u10A3\U0001E012", kGeorgianCapitals},
    {"\u650C\uABED.\u1896-\u10B8", kGeorgianCapitals},
    {"\U0001F0B4\u10AB.\u226E", kGeorgianCapitals},
    {"\U0001F0B4\u10AB.<\u0338", kGeorgianCapitals},
    {"\U0001D175\u30029\U0001E008\u4B3A1.", kNewerTables},
    {"\u17B4.\uCB87-", kNewerTables},
    {"\u17B4.\u110D\u1170\u11AE-", kNewerTables},
    {"\u10C1\u10B16\u0318\u3002\u00DF\u1B03", kGeorgianCapitals},
    {"\u10C1\u10B16\u0318\u3002SS\u1B03", kGeorgianCapitals},
    {"\u10C1\u2D116\u0318\u3002Ss\u1B03", kGeorgianCapitals},
    {"\u10C1\u10B16\u0318.SS\u1B03", kGeorgianCapitals},
    {"\u10C1\u2D116\u0318.Ss\u1B03", kGeorgianCapitals},
};

// passed also counts listed cases that pass, which are reported as failures as well; known counts
// listed cases that mismatch.
struct Tally {
  int passed = 0;
  int failed = 0;
  int known = 0;
};

// Four outcomes: a match that is not listed passes; a listed match passes but fails the test so
// the list can be trimmed; a listed mismatch is counted as known; an unlisted mismatch fails with
// the input JSON-quoted.
void record(Tally& tally, const KnownFailures& known, const std::string& input,
            const std::string& mismatch) {
  const bool listed = known.count(input) != 0;
  if (mismatch.empty() && !listed) {
    ++tally.passed;
  } else if (mismatch.empty()) {
    ++tally.passed;
    ADD_FAILURE() << "listed as a known failure but passes: " << input;
  } else if (listed) {
    ++tally.known;
  } else {
    ++tally.failed;
    ADD_FAILURE() << "input " << json(input).dump() << ": " << mismatch;
  }
}

void print(const char* name, const Tally& tally) {
  std::printf("%s: %d passed, %d known failures, %d unexpected failures\n", name, tally.passed,
              tally.known, tally.failed);
}

// An absent or empty part gives "", as the URL API shows no lone "?" or "#"; a query "a=1" gives
// "?a=1".
std::string with_prefix(const char* prefix, const std::optional<std::string>& part) {
  return part && !part->empty() ? prefix + *part : "";
}

// The URL's components as the web's URL API presents them.
std::map<std::string, std::string> components(const Url& url) {
  // The port is present only when the URL holds one, and then it is also appended to host after a
  // colon; for example host "h" with port 8080 gives host "h:8080".
  const std::string port = url.port() ? std::to_string(*url.port()) : "";
  return {
      {"href", url.href()},
      {"protocol", std::string(url.scheme()) + ":"},
      {"username", url.username()},
      {"password", url.password()},
      {"host", url.host() + (port.empty() ? "" : ":" + port)},
      {"hostname", url.host()},
      {"port", port},
      {"pathname", url.path()},
      {"search", with_prefix("?", url.query())},
      {"hash", with_prefix("#", url.fragment())},
      {"origin", url.origin()},
  };
}

// Returns "" when the URL agrees with the case. A null base means no base URL is used, and a base
// that fails to parse is itself a mismatch.
std::string check_parse(const json& test) {
  std::optional<Url> base;
  if (!test["base"].is_null()) {
    base = parse_url(test["base"].get<std::string>());
    if (!base) return "base does not parse";
  }
  const std::optional<Url> url =
      parse_url(test["input"].get<std::string>(), base ? &*base : nullptr);
  // For a case expected to fail, a successful parse is the mismatch and a failed parse is
  // agreement; no components are checked.
  if (test.value("failure", false)) return url ? "parsed to " + url->href() : "";
  if (!url) return "did not parse";
  std::string mismatch;
  // Only components the case names are compared, and each difference is appended with "; " so
  // every wrong component is shown together.
  for (const auto& [name, actual] : components(*url)) {
    if (test.contains(name) && test[name].get<std::string>() != actual) {
      mismatch += name + " is " + json(actual).dump() + ", expected " + test[name].dump() + "; ";
    }
  }
  return mismatch;
}

// Every parsing case of the shared URL test data: href and every component,
// or the failure.
TEST(UrlConformance, UrlTestData) {
  Tally tally;
  for (const json& test : load("urltestdata.json")) {
    // Entries that are not objects are skipped and counted nowhere.
    if (!test.is_object()) continue;
    record(tally, kUrlKnownFailures, test["input"].get<std::string>(), check_parse(test));
  }
  print("urltestdata.json", tally);
}

void run_domain_cases(const char* name, const KnownFailures& known) {
  Tally tally;
  for (const json& test : load(name)) {
    if (!test.is_object()) continue;
    const std::string input = test["input"].get<std::string>();
    const std::optional<std::string> ascii = domain_to_ascii(input);
    std::string mismatch;
    // A null output means failure is expected, so any result is a mismatch.
    if (test["output"].is_null() && ascii) mismatch = "gave " + *ascii + ", expected failure";
    // An empty optional compares unequal to every string, so a failed conversion against an
    // expected "xn--..." output gives "gave failure, expected" followed by that output.
    if (!test["output"].is_null() && ascii != test["output"].get<std::string>()) {
      mismatch = "gave " + (ascii ? *ascii : "failure") + ", expected " + test["output"].dump();
    }
    record(tally, known, input, mismatch);
  }
  print(name, tally);
}

// Domain to ASCII over the URL-specific IDNA cases.
TEST(UrlConformance, ToAscii) { run_domain_cases("toascii.json", kToAsciiKnownFailures); }

// Domain to ASCII over the Unicode IDNA test vectors.
TEST(UrlConformance, IdnaTestV2) { run_domain_cases("IdnaTestV2.json", kIdnaKnownFailures); }

}  // namespace
}  // namespace talvoren::net
