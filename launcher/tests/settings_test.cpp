/*
 * Tests settle_manifest_url and settle_install_dir, which read variables through an EnvLookup
 * callback rather than the process environment. settle_manifest_url also takes the launcher's
 * argument list. lookup_in turns a map into such a lookup. outcome_of folds a settled value or a
 * LauncherError message into one string, so each table row can expect either. The rows record
 * precedence, how empty and non-UTF-8 values are treated, and which argument a scan failure names.
 */
#include "main/settings.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>

#include "main/error.hpp"

namespace talvoren {
namespace {

// The built-in manifest URL, chosen when no option is given and TALVOREN_MANIFEST_URL is unset or
// not UTF-8.
const std::string kDefaultUrl =
    std::string(TALVOREN_RELEASE_ORIGIN) + "/channels/dev/linux-x86_64/manifest.json";
// Stands in messages for each invalid byte sequence of a displayed argument. For example,
// "a\xe2\x82z\x80" shows as a, R, z, R.
const std::string R = "\xEF\xBF\xBD";  // U+FFFD

using Vars = std::map<std::string, std::string>;

// The map is captured by value, so the lookup stays usable after the caller's table is gone. An
// absent name gives nullopt, which stays distinct from an empty value.
EnvLookup lookup_in(const Vars& vars) {
  return [vars](const std::string& name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

// Either the settled value or the error's message, so one table holds both.
template <typename Settle>
std::string outcome_of(Settle settle) {
  try {
    // The "ok: " and "error: " prefixes keep a settled empty string apart from a failure.
    return "ok: " + settle();
  } catch (const LauncherError& error) {
    return "error: " + error.message();
  }
}

// The option beats the variable, which beats the default; the last option wins.
TEST(SettleManifestUrl, ChoosesFromArgumentsEnvironmentAndDefault) {
  const struct {
    std::vector<std::string> args;
    Vars env;
    std::string expected;
    const char* why;
  } kCases[] = {
      {{}, {}, "ok: " + kDefaultUrl, "nothing given: the built-in default"},
      {{}, {{"TALVOREN_MANIFEST_URL", "http://e/m"}}, "ok: http://e/m", "the variable"},
      {{},
       {{"TALVOREN_MANIFEST_URL", "http://e/\xff"}},
       "ok: " + kDefaultUrl,
       "a variable that is not UTF-8 is ignored"},
      {{}, {{"TALVOREN_MANIFEST_URL", ""}}, "ok: ", "an empty variable counts"},
      {{"--manifest-url", "X"},
       {{"TALVOREN_MANIFEST_URL", "http://e/m"}},
       "ok: X",
       "the option beats the variable"},
      {{"--manifest-url", "A", "--manifest-url=B"}, {}, "ok: B", "the last option wins"},
      {{"--manifest-url=B", "--manifest-url", "A"}, {}, "ok: A", "either form can come last"},
      {{"--manifest-url="},
       {{"TALVOREN_MANIFEST_URL", "http://e/m"}},
       "ok: ",
       "an empty joined value is a value"},
      {{"--manifest-url", ""}, {}, "ok: ", "an empty separate value is a value"},
      {{"--manifest-url", "--manifest-url"},
       {},
       "ok: --manifest-url",
       "a value is never read as an option"},
      {{"--manifest-url=a=b"}, {}, "ok: a=b", "only the first = separates"},
      {{"--manifest-url", "\xc3\xa9"}, {}, "ok: \xc3\xa9", "UTF-8 beyond ASCII is fine"},
  };
  // Each row settles against its own environment, and `why` tags any mismatch.
  for (const auto& c : kCases) {
    EXPECT_EQ(outcome_of([&] { return settle_manifest_url(c.args, lookup_in(c.env)); }), c.expected)
        << c.why;
  }
}

// Scan failures name the leftmost faulty argument, in display form.
TEST(SettleManifestUrl, ReportsTheLeftmostFault) {
  // A missing value names the option. The non-UTF-8 message applies only to a separate value; a
  // non-UTF-8 joined value fails instead as an unknown argument.
  const std::string kNeedsValue = "error: --manifest-url requires a value";
  const std::string kNotUtf8 =
      "error: --manifest-url must be valid UTF-8 so it can be parsed as a URL";
  const struct {
    std::vector<std::string> args;
    std::string expected;
    const char* why;
  } kCases[] = {
      {{"--manifest-url"}, kNeedsValue, "option without a value"},
      {{"--manifest-url=x", "--manifest-url"}, kNeedsValue, "a trailing option still needs one"},
      {{"--manifest-url", "\xff"}, kNotUtf8, "separate value not UTF-8"},
      {{"--manifest-url=\xff"},
       "error: unknown launcher argument '--manifest-url=" + R + "'",
       "joined value not UTF-8 is an unknown argument"},
      {{"--MANIFEST-URL=x"}, "error: unknown launcher argument '--MANIFEST-URL=x'", "case matters"},
      {{"--manifest-urlx"},
       "error: unknown launcher argument '--manifest-urlx'",
       "no = after the option"},
      {{"-h"}, "error: unknown launcher argument '-h'", "no help option"},
      {{"--help"}, "error: unknown launcher argument '--help'", "no help option"},
      {{"--"}, "error: unknown launcher argument '--'", "no end-of-options marker"},
      {{"word"}, "error: unknown launcher argument 'word'", "no positional argument"},
      {{""}, "error: unknown launcher argument ''", "an empty argument"},
      {{"--manifest-url", "X", "extra"},
       "error: unknown launcher argument 'extra'",
       "an argument after a complete option"},
      {{"-h", "--manifest-url"}, "error: unknown launcher argument '-h'", "leftmost of two"},
      {{"--manifest-url", "\xff", "-h"}, kNotUtf8, "leftmost of two, the value first"},
      {{"a\xe2\x82z\x80", "-h"},
       "error: unknown launcher argument 'a" + R + "z" + R + "'",
       "invalid bytes shown as U+FFFD"},
  };
  // With an empty environment, the arguments are the only source of each fault. When several
  // arguments are faulty, the one furthest left decides the message.
  for (const auto& c : kCases) {
    EXPECT_EQ(outcome_of([&] { return settle_manifest_url(c.args, lookup_in({})); }), c.expected)
        << c.why;
  }
}

// The install directory comes verbatim from its variable, else from a base.
TEST(SettleInstallDir, ChoosesVariableThenXdgThenHome) {
  // This tail is appended under whichever base directory is chosen, but never to
  // TALVOREN_INSTALL_DIR.
  const std::string kTail = "talvoren/linux-x86_64/client-dev";
  const struct {
    Vars env;
    std::string expected;
    const char* why;
  } kCases[] = {
      {{{"TALVOREN_INSTALL_DIR", "rel/dir/"}, {"XDG_DATA_HOME", "/x"}},
       "ok: rel/dir/",
       "the variable verbatim, nothing appended"},
      {{{"TALVOREN_INSTALL_DIR", ""}, {"HOME", "/h"}}, "ok: ", "an empty variable counts"},
      {{{"TALVOREN_INSTALL_DIR", "/d\xff"}, {"XDG_DATA_HOME", "/x"}},
       "ok: /x/" + kTail,
       "a variable that is not UTF-8 is ignored"},
      {{{"XDG_DATA_HOME", "/data/"}, {"HOME", "/h"}},
       "ok: /data/" + kTail,
       "XDG_DATA_HOME beats HOME, no double slash"},
      {{{"XDG_DATA_HOME", ""}, {"HOME", "/h"}},
       "ok: " + kTail,
       "an empty XDG_DATA_HOME gives a relative path"},
      {{{"XDG_DATA_HOME", "/x\xff"}}, "ok: /x\xff/" + kTail, "XDG_DATA_HOME is raw bytes"},
      {{{"HOME", "/home/u"}}, "ok: /home/u/.local/share/" + kTail, "HOME alone"},
      {{{"HOME", ""}}, "ok: .local/share/" + kTail, "an empty HOME counts"},
      {{{"HOME", "/\xff"}}, "ok: /\xff/.local/share/" + kTail, "HOME is raw bytes"},
      {{}, "error: HOME is not set", "nothing set"},
      {{{"TALVOREN_INSTALL_DIR", "\xff"}},
       "error: HOME is not set",
       "an ignored variable leaves nothing"},
  };
  // A non-UTF-8 TALVOREN_INSTALL_DIR is skipped as if unset, while XDG_DATA_HOME and HOME are
  // joined as raw bytes with a single slash. When nothing usable remains, the error names HOME.
  for (const auto& c : kCases) {
    EXPECT_EQ(outcome_of([&] { return settle_install_dir(lookup_in(c.env)); }), c.expected)
        << c.why;
  }
}

}  // namespace
}  // namespace talvoren
