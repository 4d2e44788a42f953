/*
 * Checks the root AdminConfig record and its plain sections as parsed from JSON text through
 * cases::check, each row naming a document, an optional probe and the expected text. The helpers
 * above the tests render one section each as a line, printing optionals as "-", so a row compares
 * everything read in one string. The tables cover how defaults depend on whether a section is
 * absent, empty or partly given, how environment variables fill gaps, which keys are required and
 * how duplicates behave, the array form of records, the limits of each integer width, and rules
 * for the text as a whole.
 */
#include "core/admin_config/records.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>

#include "core/admin_config/document_cases.h"

namespace orvantis::admin_config {
namespace {

using cases::check;
using cases::Env;
using cases::kRequired;
using cases::opt;
using cases::pipeline;
using cases::Probe;
using cases::with;

// Prints port, both base URLs, storage root and timezone in that order; an absent server prints
// port=0 and empty texts.
std::string server(const AdminConfig& c) {
  const auto& s = c.server;
  return fmt::format("port={} media={} serve={} root={} tz={}", s.port, s.media_base_url, s.serve_base_url,
                     s.storage_root, s.timezone);
}
std::string paths(const AdminConfig& c) {
  const auto& p = c.paths;
  return fmt::format("{}|{}|{}|{}|{}|{}", p.output_dir, p.backup_dir, p.scripts_dir, p.cli_dir, p.python_path,
                     p.ffmpeg_path);
}
// Prints max_concurrent_jobs, poll_interval, batch_size and processor_timeout_secs, the order that
// expected texts like "6 10 10 3600" follow.
std::string concurrency(const AdminConfig& c) {
  const auto& k = c.concurrency;
  return fmt::format("{} {} {} {}", k.max_concurrent_jobs, k.poll_interval, k.batch_size, k.processor_timeout_secs);
}
std::string flags(const AdminConfig& c) {
  const auto& f = c.feature_flags;
  return fmt::format("{} {} {} {}", f.cache_enabled, f.auto_pipeline_enabled, f.watcher_auto_register,
                     f.summary_enabled);
}
// preferred_language is quoted so an empty value still shows, as ''.
std::string admin(const AdminConfig& c) {
  const auto& a = c.admin_settings;
  return fmt::format("{} {} {} {} '{}'", a.session_timeout, a.max_login_attempts, a.api_key_expiry_days,
                     a.system_stats_refresh_sec, a.preferred_language);
}
std::string search(const AdminConfig& c) { return fmt::format("{} {}", c.search.vlm_min_score, c.search.vlm_output_language); }
// min_size here is signed, so negative values parse, unlike the u32 min_size of filter entries.
std::string face_defaults(const AdminConfig& c) {
  const auto& f = c.face_filter_defaults;
  return fmt::format("{} {} {}", f.min_confidence, f.min_size, f.min_capture_quality);
}
// Returns "none" for a missing name so it differs from an entry with every threshold unset, which
// prints "- - -".
std::string filter(const AdminConfig& c, const std::string& name) {
  auto it = c.filter_config.find(name);
  if (it == c.filter_config.end()) return "none";
  const FilterConfig& f = it->second;
  return fmt::format("{} {} {}", opt(f.min_confidence), opt(f.min_size), opt(f.min_capture_quality));
}
Probe face = [](const AdminConfig& c) { return filter(c, "face"); };

// Base URLs expected whenever a server section is present without these keys; kept as constants so
// rows can concatenate them.
const std::string kMedia = "https://media.orvantis.example";
const std::string kServe = "https://serve.orvantis.example/files";

TEST(AdminConfigRecordsTest, AbsentSectionsAreEmptyPresentSectionsTakeDefaults) {
  // Rows that pass env run with these variables set, covering the port, timezone, output dir,
  // ffmpeg path, job limit, cache switch, language, stats refresh and search score.
  const Env env = {{"ORVANTIS_SERVER_PORT", "8080"},        {"ORVANTIS_TIMEZONE", "UTC"},
                   {"ORVANTIS_OUTPUT_DIR", "/data/out"},    {"ORVANTIS_FFMPEG", "/usr/bin/ffmpeg"},
                   {"ORVANTIS_MAX_CONCURRENT", "2"},        {"MONGODB_CACHE_ENABLED", "0"},
                   {"ORVANTIS_PREFERRED_LANGUAGE", "en"},   {"SYSTEM_STATS_REFRESH_SEC", "9"},
                   {"ORVANTIS_VLM_MIN_SCORE", "0.35"}};
  // An absent section comes out zeroed and ignores the variables, except search and face filter
  // defaults, which take their defaults either way. A present empty object fills each missing key
  // from its variable, else a fixed default, and a given key wins over both: an empty concurrency
  // reads 6 10 10 3600, while with the job-limit variable at 2 and batch_size 4 given it reads 2
  // 10 4 3600. Given values are kept as written, such as min_size -3. An explicit null is never
  // taken as absent.
  check({
      {"absent server", with(), server, "port=0 media= serve= root= tz="},
      {"absent paths", with(), paths, "|||||"},
      {"absent concurrency", with(), concurrency, "0 0 0 0"},
      {"absent feature flags", with(), flags, "false false false false"},
      {"absent admin settings", with(), admin, "0 0 0 0 ''"},
      {"absent search takes the defaults", with(), search, "0 ja"},
      {"absent search under variables", with(), search, "0.35 en", env},
      {"absent face defaults", with(), face_defaults, "50 1 0.25"},
      {"absent pipeline", with(), pipeline, "false 0 0 flows=0"},
      {"absent filters and texts", with(),
       [](const AdminConfig& c) { return fmt::format("{}|{}|{}", c.updated_at, c.updated_by, c.filter_config.size()); },
       "||0"},
      {"absent server under variables stays empty", with(), server, "port=0 media= serve= root= tz=", env},

      {"empty server", with(R"(,"server":{})"), server,
       "port=3002 media=" + kMedia + " serve=" + kServe + " root=/opt/svc/bin/var/sftpgo/data tz=Asia/Taipei"},
      {"empty server under variables", with(R"(,"server":{})"), server,
       "port=8080 media=" + kMedia + " serve=" + kServe + " root=/opt/svc/bin/var/sftpgo/data tz=UTC", env},
      {"given keys read no variable", with(R"(,"server":{"port":1,"timezone":"X"})"), server,
       "port=1 media=" + kMedia + " serve=" + kServe + " root=/opt/svc/bin/var/sftpgo/data tz=X", env},
      {"empty paths", with(R"(,"paths":{})"), paths,
       "/opt/svc/bin/var/output|/opt/svc/bin/var/backup|/opt/svc/bin/tools/script|/opt/svc/bin/tools/cli|"
       "/opt/homebrew/bin/python3.11|ffmpeg"},
      {"empty paths under variables", with(R"(,"paths":{})"), paths,
       "/data/out|/opt/svc/bin/var/backup|/opt/svc/bin/tools/script|/opt/svc/bin/tools/cli|"
       "/opt/homebrew/bin/python3.11|/usr/bin/ffmpeg",
       env},
      {"empty concurrency", with(R"(,"concurrency":{})"), concurrency, "6 10 10 3600"},
      {"empty concurrency under variables", with(R"(,"concurrency":{"batch_size":4})"), concurrency, "2 10 4 3600", env},
      {"empty feature flags", with(R"(,"feature_flags":{})"), flags, "true false false true"},
      {"feature flags under variables", with(R"(,"feature_flags":{})"), flags, "false false false true", env},
      {"only cache switch given", with(R"(,"feature_flags":{"cache_enabled":false})"), flags, "false false false true"},
      {"empty admin settings", with(R"(,"admin_settings":{})"), admin, "3600 5 365 5 'zh-TW'"},
      {"admin settings under variables", with(R"(,"admin_settings":{})"), admin, "3600 5 365 9 'en'", env},
      {"empty search under variables", with(R"(,"search":{})"), search, "0.35 en", env},
      {"search given", with(R"(,"search":{"vlm_min_score":0.5,"vlm_output_language":"ko"})"), search, "0.5 ko", env},
      {"empty face defaults", with(R"(,"face_filter_defaults":{})"), face_defaults, "50 1 0.25"},
      {"face defaults given", with(R"(,"face_filter_defaults":{"min_size":-3,"min_confidence":7})"), face_defaults,
       "7 -3 0.25"},
      {"undeclared key in a section", with(R"(,"server":{"host":"h","port":5})"), server,
       "port=5 media=" + kMedia + " serve=" + kServe + " root=/opt/svc/bin/var/sftpgo/data tz=Asia/Taipei"},

      {"null server", with(R"(,"server":null)"), nullptr, "invalid type: null, expected struct ServerConfig"},
      {"null paths", with(R"(,"paths":null)"), nullptr, "invalid type: null, expected struct PathsConfig"},
      {"null search", with(R"(,"search":null)"), nullptr, "invalid type: null, expected struct SearchConfig"},
      {"null face defaults", with(R"(,"face_filter_defaults":null)"), nullptr,
       "invalid type: null, expected struct FaceFilterDefaults"},
      {"null pipeline", with(R"(,"pipeline":null)"), nullptr, "invalid type: null, expected struct PipelineConfig"},
      {"null filter map", with(R"(,"filter_config":null)"), nullptr, "invalid type: null, expected a map"},
      {"null text", with(R"(,"updated_at":null)"), nullptr, "invalid type: null, expected a string"},
      {"null switch", with(R"(,"feature_flags":{"summary_enabled":null})"), nullptr,
       "invalid type: null, expected a boolean"},
      {"number for a switch", with(R"(,"feature_flags":{"summary_enabled":1})"), nullptr,
       "invalid type: integer `1`, expected a boolean"},
      {"list for a map", with(R"(,"filter_config":[])"), nullptr, "invalid type: sequence, expected a map"},
  });
}

// Missing keys are reported in declaration order, so version is named first whatever else is
// absent. Positions are the parser's: in {"version":"1"} column 15 is the closing brace where
// vlm_prompts was found missing, and in the duplicate row column 24 is the quote ending the second
// version key.
TEST(AdminConfigRecordsTest, KeysAndMapEntries) {
  // Declared keys may appear once at any level, yet a map such as filter_config keeps the later of
  // two entries with the same name; undeclared root keys are skipped even when repeated but must
  // still be well-formed JSON. Within map entries, llm timeout defaults to 0 while model and a
  // prompt's description are required.
  check({
      {"empty object names version", "{}", nullptr, "missing field `version`"},
      {"first missing in declaration order", R"({"vlm_prompts":{},"processor_config":{}})", nullptr,
       "missing field `version`"},
      {"missing map", R"({"version":"1","vlm_prompts":{},"processor_config":{}})", nullptr, "missing field `llm_config`"},
      {"exact position of a missing key", R"({"version":"1"})", nullptr, "missing field `vlm_prompts` at line 1 column 15"},
      {"version twice", R"({"version":"1","version":"2"})", nullptr, "duplicate field `version` at line 1 column 24"},
      {"version as a number", R"({"version":1})", nullptr, "invalid type: integer `1`, expected a string"},
      {"undeclared root keys skipped, even twice", with(R"(,"x":[1,{"y":null}],"x":2)"), nullptr, "ok"},
      {"undeclared key must be well-formed", with(R"(,"x":[1,])"), nullptr, "~"},
      {"keys are case-sensitive", R"({"Version":"1"})", nullptr, "missing field `version`"},
      {"section key twice", with(R"(,"server":{},"server":{})"), nullptr, "duplicate field `server`"},
      {"key twice inside a section", with(R"(,"server":{"port":1,"port":2})"), nullptr, "duplicate field `port`"},

      {"face with only a size", with(R"(,"filter_config":{"face":{"min_size":3}})"), face, "- 3 -"},
      {"face with null confidence", with(R"(,"filter_config":{"face":{"min_confidence":null,"min_capture_quality":0.6}})"),
       face, "- - 0.6"},
      {"thresholds held in single precision", with(R"(,"filter_config":{"face":{"min_confidence":0.6,"min_size":0}})"),
       face, "0.6 0 -"},
      {"later entry of a name wins", with(R"(,"filter_config":{"face":{"min_size":1},"face":{"min_size":2}})"), face,
       "- 2 -"},
      {"map names are case-sensitive", with(R"(,"filter_config":{"Face":{"min_size":1}})"), face, "none"},
      {"filter entry of the wrong kind", with(R"(,"filter_config":{"face":5})"), nullptr,
       "invalid type: integer `5`, expected struct FilterConfig"},
      {"llm entry without timeout",
       R"({"version":"1","vlm_prompts":{},"llm_config":{"a":{"url":"u","model":"m"}},"processor_config":{}})",
       [](const AdminConfig& c) { return fmt::format("{} {} {}", c.llm_config.at("a").url, c.llm_config.at("a").model, c.llm_config.at("a").timeout); },
       "u m 0"},
      {"llm entry without model",
       R"({"version":"1","vlm_prompts":{},"llm_config":{"a":{"url":"u"}},"processor_config":{}})", nullptr,
       "missing field `model`"},
      {"prompt with only its required keys",
       R"({"version":"1","vlm_prompts":{"p":{"max_tokens":9,"description":"d"}},"llm_config":{},"processor_config":{}})",
       [](const AdminConfig& c) {
         // Each prompt text is optional and prints as "-"; only max_tokens and description must be
         // present.
         const VlmPrompt& p = c.vlm_prompts.at("p");
         return fmt::format("{} {} {} {} {}", opt(p.system_prompt), opt(p.user_prompt), opt(p.prompt), p.max_tokens,
                            p.description);
       },
       "- - - 9 d"},
      {"prompt without description",
       R"({"version":"1","vlm_prompts":{"p":{"max_tokens":9}},"llm_config":{},"processor_config":{}})", nullptr,
       "missing field `description`"},
  });
}

// Records can also be JSON arrays of their fields in declaration order. The root needs its first
// six values, the version, two texts and three maps, and accepts up to 15; one value is too few
// and four too many for a filter entry, two llm values suffice but one does not, and four prompt
// values are too few. Length errors name the full field count, and values past the last field are
// reported as trailing characters.
TEST(AdminConfigRecordsTest, ArrayForms) {
  // A section array may stop early and its remaining fields take the section defaults:
  // admin_settings [1,2] sets session_timeout 1 and max_login_attempts 2 and keeps 365 5 'zh-TW'.
  // A root array of 15 empty sections gives the server the same defaults as an empty server
  // object, while a root array of six leaves it zeroed.
  check({
      {"empty root array", "[]", nullptr, "invalid length 0, expected struct AdminConfig with 15 elements"},
      {"root array with only the version", R"(["1"])", nullptr,
       "invalid length 3, expected struct AdminConfig with 15 elements"},
      {"root array with the required values", R"(["1","at","by",{},{},{}])",
       [](const AdminConfig& c) { return c.version + c.updated_at + c.updated_by + " " + server(c) + " " + search(c); },
       "1atby port=0 media= serve= root= tz= 0 ja"},
      {"root array of 15", R"(["1","","",{},{},{},{},{},{},{},{},[],{},{},{"flows":{}}])",
       [](const AdminConfig& c) { return server(c) + " " + pipeline(c); },
       "port=3002 media=" + kMedia + " serve=" + kServe + " root=/opt/svc/bin/var/sftpgo/data tz=Asia/Taipei false 3 0 flows=0"},
      {"root array of 16", R"(["1","","",{},{},{},{},{},{},{},{},{},{},{},{"flows":{}},0])", nullptr,
       "trailing characters"},
      {"filter entry of one number", with(R"(,"filter_config":{"face":[0.5]})"), nullptr,
       "invalid length 1, expected struct FilterConfig with 3 elements"},
      {"filter entry of three", with(R"(,"filter_config":{"face":[0.5,null,2]})"), face, "0.5 - 2"},
      {"filter entry of four", with(R"(,"filter_config":{"face":[0.5,null,2,3]})"), nullptr, "trailing characters"},
      {"empty section array takes the section defaults", with(R"(,"admin_settings":[])"), admin, "3600 5 365 5 'zh-TW'"},
      {"section array cut short", with(R"(,"admin_settings":[1,2])"), admin, "1 2 365 5 'zh-TW'"},
      {"prompt array needs every value",
       R"({"version":"1","vlm_prompts":{"p":[null,null,null,9]},"llm_config":{},"processor_config":{}})", nullptr,
       "invalid length 4, expected struct VlmPrompt with 5 elements"},
      {"llm array of two",
       R"({"version":"1","vlm_prompts":{},"llm_config":{"a":["u","m"]},"processor_config":{}})",
       [](const AdminConfig& c) { return c.llm_config.at("a").model; }, "m"},
      {"llm array of one",
       R"({"version":"1","vlm_prompts":{},"llm_config":{"a":["u"]},"processor_config":{}})", nullptr,
       "invalid length 1, expected struct LlmConfig with 3 elements"},
  });
}

// Each integer field is checked against its own width: port is u16, a filter's min_size u32 and
// the face default min_size i32, each accepted exactly at its bounds and refused one past them.
// Integers reject any number written with a fraction or exponent even when whole, and 8e3 is
// reported as 8000.0; f32 and f64 fields accept integers and exponents but not text or booleans.
TEST(AdminConfigRecordsTest, IntegerWidthsAtTheirLimits) {
  check({
      {"u16 max", with(R"(,"server":{"port":65535})"), server,
       "port=65535 media=" + kMedia + " serve=" + kServe + " root=/opt/svc/bin/var/sftpgo/data tz=Asia/Taipei"},
      {"u16 over", with(R"(,"server":{"port":65536})"), nullptr, "invalid value: integer `65536`, expected u16"},
      {"u16 negative", with(R"(,"server":{"port":-1})"), nullptr, "invalid value: integer `-1`, expected u16"},
      {"u16 with a fraction", with(R"(,"server":{"port":8080.0})"), nullptr,
       "invalid type: floating point `8080.0`, expected u16"},
      {"u16 with an exponent", with(R"(,"server":{"port":8e3})"), nullptr,
       "invalid type: floating point `8000.0`, expected u16"},
      {"u32 max", with(R"(,"filter_config":{"face":{"min_size":4294967295}})"), face, "- 4294967295 -"},
      {"u32 over", with(R"(,"filter_config":{"face":{"min_size":4294967296}})"), nullptr,
       "invalid value: integer `4294967296`, expected u32"},
      {"u32 negative", with(R"(,"filter_config":{"face":{"min_size":-1}})"), nullptr,
       "invalid value: integer `-1`, expected u32"},
      {"i32 min", with(R"(,"face_filter_defaults":{"min_size":-2147483648})"), face_defaults, "50 -2147483648 0.25"},
      {"i32 max", with(R"(,"face_filter_defaults":{"min_size":2147483647})"), face_defaults, "50 2147483647 0.25"},
      {"i32 over", with(R"(,"face_filter_defaults":{"min_size":2147483648})"), nullptr,
       "invalid value: integer `2147483648`, expected i32"},
      {"i32 under", with(R"(,"face_filter_defaults":{"min_size":-2147483649})"), nullptr,
       "invalid value: integer `-2147483649`, expected i32"},
      {"f32 takes an integer and an exponent", with(R"(,"filter_config":{"face":{"min_confidence":50,"min_capture_quality":2.5e-1}})"),
       face, "50 - 0.25"},
      {"f32 refuses text", with(R"(,"filter_config":{"face":{"min_confidence":"0.6"}})"), nullptr,
       "invalid type: string \"0.6\", expected f32"},
      {"f64 takes any number", with(R"(,"search":{"vlm_min_score":-1e-3})"), search, "-0.001 ja"},
      {"f64 refuses a switch", with(R"(,"search":{"vlm_min_score":true})"), nullptr,
       "invalid type: boolean `true`, expected f64"},
  });
}

// Gives levels opening brackets then as many closing ones, so nested(2) is [[]], an array two
// deep.
std::string nested(int levels) { return std::string(levels, '[') + std::string(levels, ']'); }

// Only surrounding whitespace is allowed around one document; text after it, a second document, a
// byte order mark, comments and trailing commas all fail.
TEST(AdminConfigRecordsTest, WholeTextRules) {
  // The root object counts as a level: x holding 126 nested arrays makes 127 and parses, while 127
  // arrays make 128 and exceed the limit. The last row inserts a second version key just after the
  // opening brace, so a duplicate is reported even though every value is valid.
  check({
      {"blanks around the document", " \t\r\n" + with() + "\n\r\t ", nullptr, "ok"},
      {"text after the document", with() + " x", nullptr, "trailing characters"},
      {"second document", with() + with(), nullptr, "trailing characters"},
      {"byte order mark", "\xEF\xBB\xBF" + with(), nullptr, "expected value at line 1 column 1"},
      {"trailing comma", "{" + kRequired + ",}", nullptr, "~"},
      {"comment", "{" + kRequired + "/* c */}", nullptr, "~"},
      {"empty text", "", nullptr, "~"},
      {"127 levels", with(R"(,"x":)" + nested(126)), nullptr, "ok"},
      {"128 levels", with(R"(,"x":)" + nested(127)), nullptr, "recursion limit exceeded"},
      {"an error after the values still fails", with(R"(,"server":{"port":1})").insert(1, R"("version":"0",)"), nullptr,
       "duplicate field `version`"},
  });
}

}  // namespace
}  // namespace orvantis::admin_config
