// The marvolin-locate program itself, run as a user runs it: its options and
// exit codes, names the file system holds but that are not UTF-8 or carry
// control characters, the reason of each failure, the fall-back to the
// content when the extension names no format, and JSON that a strict parser
// takes over the whole corpus.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "testutil.h"
#include "toolmade.h"

// The test's own environment, passed on to the spawned program with fExtraEnv appended after it.
extern char** environ;

namespace {

namespace fs = std::filesystem;

// ------------------------------------------------------------ strict JSON
// RFC 8259 and nothing more: no trailing commas, no leading zeros, no raw
// control characters, no duplicate keys, well-formed UTF-8 in strings, and
// \u escapes of surrogates only as pairs.
struct Json {
  // Which fields hold the value depends on kind. Object members keep their order in the text, and
  // the corpus test checks that order.
  enum Kind { Null, Bool, Number, String, Array, Object } kind = Null;
  bool boolean = false;
  double number = 0;
  std::string text;
  std::vector<Json> items;
  std::vector<std::pair<std::string, Json>> members;

  // The lookup is linear and returns the first match. A missing key records a non-fatal failure
  // and returns a static Null. A chained lookup such as o["a"]["b"] therefore goes on without
  // crashing.
  const Json& operator[](const std::string& key) const {
    static const Json missing;
    for (const auto& [k, v] : members)
      if (k == key) return v;
    ADD_FAILURE() << "no member " << key;
    return missing;
  }
};

class JsonParser {
public:
  // The value the whole text holds, or nothing with the reason in Why.
  static std::optional<Json> Parse(std::string_view text, std::string& why) {
    JsonParser p(text);
    Json v;
    // Whitespace is allowed on both sides, but the whole text must be one value. So "{} {}" fails
    // with "text after the value".
    p.Space();
    if (!p.Value(v, 0)) {
      // The reported byte is where parsing stopped, not necessarily where the wrong character
      // began.
      why = p.fWhy + " at byte " + std::to_string(p.fPos);
      return std::nullopt;
    }
    p.Space();
    if (p.fPos != text.size()) {
      why = "text after the value at byte " + std::to_string(p.fPos);
      return std::nullopt;
    }
    return v;
  }

private:
  explicit JsonParser(std::string_view t) : fText(t) {}

  // The first reason wins. When an inner call fails and its caller then calls Fail again (for
  // example, Object after String fails on a key), the more precise inner reason is kept.
  bool Fail(const char* why) {
    if (fWhy.empty()) fWhy = why;
    return false;
  }
  bool More() const { return fPos < fText.size(); }
  // At the end of the text, Peek gives NUL, which no branch accepts. Running out of text therefore
  // ends in a failure, never in a read past the end.
  char Peek() const { return More() ? fText[fPos] : '\0'; }
  void Space() {
    while (More() && (Peek() == ' ' || Peek() == '\t' || Peek() == '\n' || Peek() == '\r')) ++fPos;
  }
  // substr stops at the end of the text, so a cut-off word such as "nul" compares unequal and
  // fails.
  bool Literal(std::string_view word) {
    if (fText.substr(fPos, word.size()) != word) return Fail("unknown literal");
    fPos += word.size();
    return true;
  }

  bool Value(Json& v, int depth) {
    // The depth limit bounds recursion, so deeply nested brackets fail with a reason instead of
    // exhausting the stack.
    if (depth > 64) return Fail("nested too deep");
    switch (Peek()) {
      case 'n': v.kind = Json::Null; return Literal("null");
      case 't': v.kind = Json::Bool; v.boolean = true; return Literal("true");
      case 'f': v.kind = Json::Bool; v.boolean = false; return Literal("false");
      case '"': v.kind = Json::String; return String(v.text);
      case '[': return Array(v, depth);
      case '{': return Object(v, depth);
      // Every other first character is tried as a number. "+1", "NaN" and "'a'" all end there with
      // "not a value".
      default: return Number(v);
    }
  }

  bool Array(Json& v, int depth) {
    v.kind = Json::Array;
    ++fPos;
    Space();
    // After "[", an immediate "]" ends an empty array. Otherwise a value is required after every
    // comma, so "[1,]" fails when Number meets "]".
    if (Peek() == ']') return ++fPos, true;
    for (;;) {
      Json item;
      Space();
      if (!Value(item, depth + 1)) return false;
      v.items.push_back(std::move(item));
      Space();
      if (Peek() == ']') return ++fPos, true;
      if (Peek() != ',') return Fail("expected , or ]");
      ++fPos;
    }
  }

  bool Object(Json& v, int depth) {
    v.kind = Json::Object;
    ++fPos;
    Space();
    if (Peek() == '}') return ++fPos, true;
    for (;;) {
      Space();
      std::string key;
      // A key that is not a string fails with "expected a key", unless String already set a more
      // precise reason.
      if (Peek() != '"' || !String(key)) return Fail("expected a key");
      for (const auto& m : v.members)
        if (m.first == key) return Fail("duplicate key");
      Space();
      if (Peek() != ':') return Fail("expected :");
      ++fPos;
      Space();
      Json item;
      if (!Value(item, depth + 1)) return false;
      v.members.emplace_back(std::move(key), std::move(item));
      Space();
      if (Peek() == '}') return ++fPos, true;
      if (Peek() != ',') return Fail("expected , or }");
      ++fPos;
    }
  }

  bool Number(Json& v) {
    const size_t start = fPos;
    auto digits = [this] {
      size_t n = 0;
      while (More() && Peek() >= '0' && Peek() <= '9') ++fPos, ++n;
      return n;
    };
    if (Peek() == '-') ++fPos;
    // A leading 0 is taken alone. "01" stops after the 0, and Parse then reports text after the
    // value.
    if (Peek() == '0') ++fPos;
    else if (digits() == 0) return Fail("not a value");
    if (Peek() == '.') {
      ++fPos;
      if (digits() == 0) return Fail("no digits after the point");
    }
    if (Peek() == 'e' || Peek() == 'E') {
      ++fPos;
      if (Peek() == '+' || Peek() == '-') ++fPos;
      if (digits() == 0) return Fail("no digits in the exponent");
    }
    v.kind = Json::Number;
    // strtod sees only the slice that the grammar above already checked, so its end pointer is not
    // needed.
    v.number = std::strtod(std::string(fText.substr(start, fPos - start)).c_str(), nullptr);
    return true;
  }

  bool Hex4(uint32_t& u) {
    // fPos never passes the end of the text, so this subtraction cannot wrap.
    if (fText.size() - fPos < 4) return Fail("short \\u escape");
    u = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = fText[fPos++];
      // Digits are gathered most significant first: "0041" builds 0x0, 0x0, 0x4 and finally 0x41.
      u <<= 4;
      if (c >= '0' && c <= '9') u |= uint32_t(c - '0');
      else if (c >= 'a' && c <= 'f') u |= uint32_t(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') u |= uint32_t(c - 'A' + 10);
      else return Fail("bad hex digit");
    }
    return true;
  }

  // Encodes one scalar value as UTF-8 of 1 to 4 bytes. For example, 0x100 is under 0x800, so it
  // gives 0xC0|4 = 0xC4, then 0x80|0 = 0x80. Surrogates are refused before this point, so they
  // never reach it.
  static void Put(std::string& out, uint32_t c) {
    if (c < 0x80) {
      out += char(c);
    } else if (c < 0x800) {
      out += char(0xC0 | (c >> 6));
      out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += char(0xE0 | (c >> 12));
      out += char(0x80 | ((c >> 6) & 0x3F));
      out += char(0x80 | (c & 0x3F));
    } else {
      out += char(0xF0 | (c >> 18));
      out += char(0x80 | ((c >> 12) & 0x3F));
      out += char(0x80 | ((c >> 6) & 0x3F));
      out += char(0x80 | (c & 0x3F));
    }
  }

  // One raw UTF-8 character, checked by decoding it and asking for the
  // shortest form of a scalar value.
  bool RawCharacter(std::string& out) {
    const auto lead = static_cast<unsigned char>(fText[fPos]);
    // The sequence length comes from the lead byte: 110xxxxx gives 2, 1110xxxx gives 3, 11110xxx
    // gives 4. A continuation byte or an 11111xxx lead gives 0 and is refused.
    const int n = lead < 0x80 ? 1 : (lead >> 5) == 6 ? 2 : (lead >> 4) == 14 ? 3 : (lead >> 3) == 30 ? 4 : 0;
    if (n == 0 || fText.size() - fPos < size_t(n)) return Fail("ill-formed UTF-8");
    // The mask keeps the lead byte's payload bits. For n = 2 it is 0x7F >> 2 = 0x1F, which keeps 5
    // bits.
    uint32_t c = n == 1 ? lead : lead & (0x7F >> n);
    for (int k = 1; k < n; ++k) {
      const auto b = static_cast<unsigned char>(fText[fPos + size_t(k)]);
      if ((b & 0xC0) != 0x80) return Fail("ill-formed UTF-8");
      c = (c << 6) | (b & 0x3F);
    }
    static constexpr uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    // Three cases are refused: an overlong form (a value under kLeast for its length, such as a
    // two-byte form of a value below 0x80), a value above 0x10FFFF, and the surrogate range.
    if (c < kLeast[n] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return Fail("ill-formed UTF-8");
    // Valid bytes are copied unchanged, so the text keeps the exact bytes of the input.
    out.append(fText.substr(fPos, size_t(n)));
    fPos += size_t(n);
    return true;
  }

  bool String(std::string& out) {
    ++fPos;  // the opening quote
    for (;;) {
      if (!More()) return Fail("unterminated string");
      const auto c = static_cast<unsigned char>(Peek());
      if (c == '"') return ++fPos, true;
      // Raw bytes below 0x20 are refused before RawCharacter runs. Inside a string, they must be
      // escaped.
      if (c < 0x20) return Fail("raw control character in a string");
      if (c != '\\') {
        if (!RawCharacter(out)) return false;
        continue;
      }
      ++fPos;
      // A backslash at the very end reads as NUL and fails as an unknown escape, rather than
      // reading past the text.
      const char e = More() ? fText[fPos++] : '\0';
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          uint32_t u;
          if (!Hex4(u)) return false;
          if (u >= 0xDC00 && u <= 0xDFFF) return Fail("lone low surrogate");
          if (u >= 0xD800 && u <= 0xDBFF) {
            uint32_t low;
            if (fText.substr(fPos, 2) != "\\u") return Fail("lone high surrogate");
            fPos += 2;
            if (!Hex4(low)) return false;
            if (low < 0xDC00 || low > 0xDFFF) return Fail("lone high surrogate");
            // The pair is joined into one value. High 0xD800 with low 0xDC00 gives 0x10000 + 0 + 0
            // = 0x10000.
            u = 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
          }
          Put(out, u);
          break;
        }
        default: return Fail("unknown escape");
      }
    }
  }

  // fText is only a view. The text must outlive the parser, which Parse ensures by using the
  // parser only within its own call.
  std::string_view fText;
  size_t fPos = 0;
  std::string fWhy;
};

TEST(StrictJson, TakesValidTextAndRefusesTheRest) {
  const char* good[] = {
      "{}", "[]", "null", "-0.5e+3", "[1,true,false,null,\"a\"]", "{\"a\":{\"b\":[]}}",
      "\"\\u00e9\\ud83d\\ude00\\n\"", "\"caf\xc3\xa9\"", " {\"a\" : 1 } ",
  };
  const char* bad[] = {
      "", "{", "[1,]", "{\"a\":1,}", "01", "1.", ".5", "+1", "NaN", "nul", "'a'", "\"a", "\"\x01\"",
      "\"\xff\"", "\"\xc0\xaf\"", "\"\xed\xa0\x80\"", "\"\\ud800\"", "\"\\udc00\"", "\"\\x41\"",
      "{\"a\":1,\"a\":2}", "{} {}", "[1 2]",
  };
  std::string why;
  // why is written only on failure, so for a good text that fails, the message shows that text's
  // own reason.
  for (const char* t : good) EXPECT_TRUE(JsonParser::Parse(t, why)) << t << ": " << why;
  for (const char* t : bad) EXPECT_FALSE(JsonParser::Parse(t, why)) << testing::PrintToString(std::string(t));
  // The surrogate-pair escape must come out as one four-byte UTF-8 sequence, not as two separate
  // encodings.
  EXPECT_EQ(JsonParser::Parse("\"\\ud83d\\ude00\"", why)->text, "\xf0\x9f\x98\x80");
}

// ------------------------------------------------------------- the program

struct RunResult {
  // The value stays -1 when the program could not be started at all.
  int exitCode = -1;  // the signal's negative when it died of one
  std::string out, err;
};

// A file that cannot be opened reads as "". When standard error went to a terminal, the stderr
// file was never created, so err is empty.
std::string Slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

// getline drops each '\n'. A last line without an end still counts, and a text ending in '\n'
// yields no extra empty line.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream s(text);
  for (std::string line; std::getline(s, line);) lines.push_back(line);
  return lines;
}

class LocateExe : public ::testing::Test {
protected:
  // Each test gets its own fresh folder, removed after the test whatever the result.
  void SetUp() override { fDir = testutil::MakeTempDir(); }
  void TearDown() override { fs::remove_all(fDir); }

  // Runs the program with these arguments, byte for byte, its output in files
  // so that neither stream can block the other; with ErrTerminal its
  // standard error is that terminal (a pseudo-terminal's other side) instead.
  RunResult Run(const std::vector<std::string>& args, const char* errTerminal = nullptr) {
    const std::string outPath = fDir + "/stdout", errPath = fDir + "/stderr";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // With O_NOCTTY the program does not take the terminal as its controlling terminal. Its
    // standard error is then not captured, and r.err stays "".
    if (errTerminal)
      posix_spawn_file_actions_addopen(&actions, 2, errTerminal, O_RDWR | O_NOCTTY, 0);
    else
      posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // argv[0] is the program's path fixed at build time. The arguments go straight to posix_spawn
    // with no shell, so control bytes and bytes that are not UTF-8 reach the program unchanged.
    std::vector<std::string> all{MARVOLIN_LOCATE_EXE};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // The pointers refer into all, which lives until after posix_spawn has returned.
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    RunResult r;
    pid_t pid;
    std::vector<char*> env;
    for (char** e = environ; *e; ++e) env.push_back(*e);
    for (std::string& e : fExtraEnv) env.push_back(e.data());
    env.push_back(nullptr);
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
      ADD_FAILURE() << "cannot start " << argv[0];
      return r;
    }
    int status = 0;
    // waitpid is retried when a signal interrupts it, so the status is always that of the finished
    // child.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A program killed by signal 9 gives -9. A normal exit gives its status, 0 to 255.
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    r.out = Slurp(outPath);
    r.err = Slurp(errPath);
    // Both files are removed after reading, so only the test's own files stay in fDir.
    fs::remove(outPath);
    fs::remove(errPath);
    return r;
  }

  // Each output line as JSON; a line a strict parser refuses fails the test.
  static std::vector<Json> JsonLines(const std::string& out) {
    std::vector<Json> objects;
    for (const std::string& line : Lines(out)) {
      std::string why;
      std::optional<Json> v = JsonParser::Parse(line, why);
      // One object is pushed per line even on failure (an empty Null Json), so the indices stay
      // aligned with the order of the files.
      EXPECT_TRUE(v) << why << ": " << testing::PrintToString(line);
      EXPECT_TRUE(v && v->kind == Json::Object) << line;
      objects.push_back(v ? *v : Json());
    }
    return objects;
  }

  std::string Copy(const std::string& from, const std::string& name) {
    const std::string to = fDir + "/" + name;
    // copy_file refuses an existing target, so each name may be copied only once per test.
    fs::copy_file(from, to);
    return to;
  }

  std::string fDir;
  // Extra variables stay set for every later Run in the same test until they are replaced.
  std::vector<std::string> fExtraEnv;  // NAME=value, set for the program on top of ours
};

// A photograph with every GPS value: N 36.448..., W 116.855, 14.28 m, reference 1.
const std::string kPhoto = testutil::CorpusDir() + "/gps/FurnaceCreekInn.jpg";

TEST_F(LocateExe, OptionsAndExitCodes) {
  // The photo is copied into the test folder, so its path in the expected messages is the test's
  // own.
  const std::string photo = Copy(kPhoto, "photo.jpg");
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    const char* out;  // what stdout holds, or nullptr for nothing
    const char* err;  // what stderr holds, or nullptr for nothing
  };
  // In each case, out and err are substrings that must appear. "--" ends the options, so the later
  // "--json" and "-r" are taken as file names that cannot be opened. In the option with an escape
  // sequence, the control byte must come back as the text \x1b.
  const Case cases[] = {
      {{}, 2, nullptr, "no FILE given"},
      {{"--bogus", photo}, 2, nullptr, "unknown option --bogus"},
      {{"--bogus\x1b[2J", photo}, 2, nullptr, "unknown option --bogus\\x1b[2J"},
      {{photo, "--map-base"}, 2, nullptr, "--map-base needs a value"},
      {{"--dump", fDir + "/out.pam", photo, photo}, 2, nullptr, "--dump takes exactly one FILE"},
      {{"--help"}, 0, "--version", nullptr},
      {{"-h", "--bogus"}, 0, "usage: marvolin-locate", nullptr},
      {{"--version"}, 0, "marvolin-locate " MARVOLIN_VERSION "\n", nullptr},
      {{photo}, 0, "  format: JPEG", nullptr},
      {{"--", "--json"}, 1, nullptr, "marvolin-locate: --json: Cannot open file"},
      {{photo, fDir + "/missing.jpg"}, 1, "  map: https://maps.google.com/?q=", "missing.jpg: Cannot open file"},
      {{"--map-base", "http://127.0.0.1:9/", photo}, 0, "  map: http://127.0.0.1:9/?q=36.4483333333333,-116.855\n",
       nullptr},
      // photo libraries: outputs that exclude each other, thread counts, walks
      {{"--json", "--csv", photo}, 2, nullptr, "--json, --csv and --geojson are different outputs: choose one"},
      {{"--geojson", "--csv", photo}, 2, nullptr, "choose one"},
      {{"--geojson", "--geojson", photo}, 2, nullptr, "choose one"},
      {{"--csv", "--get", "WIDTH", photo}, 2, nullptr, "--get goes with the text report or --json, not with --csv"},
      {{"--get", "WIDTH", "--geojson", photo}, 2, nullptr, "not with --geojson"},
      {{"-j", "0", photo}, 2, nullptr, "-j takes a whole number from 1 to 1024, not 0"},
      {{"--jobs", "1025", photo}, 2, nullptr, "--jobs takes a whole number from 1 to 1024"},
      {{"-j", "2x", photo}, 2, nullptr, "not 2x"},
      {{"-j", "-1", photo}, 2, nullptr, "not -1"},
      {{"-j", "", photo}, 2, nullptr, "-j takes a whole number"},
      {{photo, "-j"}, 2, nullptr, "-j needs a value"},
      {{"-r"}, 2, nullptr, "-r needs a value"},
      {{"--dump", fDir + "/out.pam", "-r", fDir}, 2, nullptr, "--dump takes exactly one FILE"},
      {{"-j", "3", "--csv", photo}, 0, "file,format,width,height,", nullptr},
      {{"--jobs", "1024", "--geojson", photo}, 0, "{\"type\":\"FeatureCollection\",\"features\":[\n", nullptr},
      {{"--", "-r"}, 1, nullptr, "marvolin-locate: -r: Cannot open file"},
  };
  // SCOPED_TRACE prints the case's arguments with any failure, since the table gives no names.
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const RunResult r = Run(c.args);
    EXPECT_EQ(r.exitCode, c.exitCode);
    // A nullptr expectation means the stream must be completely empty, not just free of some text.
    if (c.out) {
      EXPECT_NE(r.out.find(c.out), std::string::npos) << r.out;
    } else {
      EXPECT_EQ(r.out, "");
    }
    if (c.err) {
      EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    } else {
      EXPECT_EQ(r.err, "");
    }
    // Every case that expects exit code 2 must also show the usage on standard error.
    if (c.exitCode == 2) {
      EXPECT_NE(r.err.find("usage: marvolin-locate"), std::string::npos) << "a usage error shows the usage";
    }
  }
  // --version is the whole line, nothing else.
  EXPECT_EQ(Run({"--version"}).out, "marvolin-locate " MARVOLIN_VERSION "\n");
}

// The libraries of some formats are loaded by the first file that needs
// them. One that cannot be loaded (here a file of its soname that is no
// library, found first on the library path) fails the files of its format
// with a reason that names the format and the library; the program carries
// on with the other files.
TEST_F(LocateExe, AFormatsLibraryThatCannotBeLoadedFailsOnlyItsFiles) {
  // The photo comes after the failing file, so the run also shows that the program goes on past a
  // format that cannot load.
  const std::string photo = Copy(kPhoto, "photo.jpg");
  struct Case {
    const char* file;
    const char* soname;
    const char* reason;
  };
  const Case cases[] = {
      {"jpeg2000/gen_rgb_lossless.jp2", MARVOLIN_OPENJP2_SONAME, "JPEG 2000: OpenJPEG: " MARVOLIN_OPENJP2_SONAME},
      {"hdphoto/gen_rgb24_lossless.jxr", MARVOLIN_JPEGXR_SONAME, "HD Photo: jxrlib: " MARVOLIN_JPEGXR_SONAME},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    // A text file with the library's soname is put in a folder placed first on LD_LIBRARY_PATH.
    // The dynamic loader finds it before the real library, and loading fails.
    const std::string libs = fDir + "/libs";
    fs::create_directories(libs);
    std::ofstream(libs + "/" + c.soname) << "not a library";
    fExtraEnv = {"LD_LIBRARY_PATH=" + libs};
    // Only the last part of the corpus path is used as the name. For example,
    // "jpeg2000/gen_rgb_lossless.jp2" becomes "gen_rgb_lossless.jp2" in fDir.
    const std::string other = Copy(testutil::CorpusDir() + "/" + c.file, fs::path(c.file).filename());
    const RunResult r = Run({other, photo});
    // The fake library and the copy are removed per case, so the next case sees only its own
    // soname.
    fs::remove_all(libs);
    fs::remove(other);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find(std::string(c.reason) + " could not be loaded ("), std::string::npos) << r.err;
    // The photo after the failing file must still be reported, with its position.
    EXPECT_NE(r.out.find("  position: 36.4483333333333, -116.855"), std::string::npos) << r.out;
  }
}

// Names a file system holds: bytes that are not UTF-8, line breaks, terminal
// sequences. Each reaches the file (the load succeeds), the text output keeps
// them on their line as escapes, and the JSON holds them as valid text.
TEST_F(LocateExe, NamesThatAreNotUtf8OrCarryControlsReachTheFile) {
  struct Case {
    std::string name;
    const char* textLine;   // the name as the text output shows it
    std::string jsonName;   // the name as JSON gives it back
    const char* detectedBy;
  };
  const Case cases[] = {
      {"\xff\xfe photo.jpg", "\\xff\\xfe photo.jpg", "\xef\xbf\xbd\xef\xbf\xbd photo.jpg", "extension"},
      {"two\nmarvolin-locate: forged.jpg", "two\\nmarvolin-locate: forged.jpg",
       "two\nmarvolin-locate: forged.jpg", "extension"},
      {"\x1b]0;title\x07\x1b[2J.JPG", "\\x1b]0;title\\x07\\x1b[2J.JPG", "\x1b]0;title\x07\x1b[2J.JPG", "extension"},
      {"caf\xc3\xa9 \\ \xc2\x9b.jpg", "caf\xc3\xa9 \\\\ \\xc2\\x9b.jpg", "caf\xc3\xa9 \\ \xc2\x9b.jpg", "extension"},
      {"\xff\x01 no extension", "\\xff\\x01 no extension", "\xef\xbf\xbd\x01 no extension", "content"},
  };
  std::vector<std::string> paths;
  // Every case is a copy of the same photograph, so only the name differs between them.
  for (const Case& c : cases) paths.push_back(Copy(kPhoto, c.name));

  const RunResult text = Run(paths);
  EXPECT_EQ(text.exitCode, 0) << text.err;
  EXPECT_EQ(text.err, "");
  // The text output may hold no byte below 0x20 except the line end, and no 0x7F. Any control
  // character in a name must come out as an escape.
  for (const char ch : text.out) {
    const auto b = static_cast<unsigned char>(ch);
    ASSERT_TRUE(b == '\n' || (b >= 0x20 && b != 0x7F)) << "a raw control byte " << int(b) << " in the output";
  }
  const std::vector<std::string> lines = Lines(text.out);
  for (const Case& c : cases) {
    // Each name must appear exactly once, as a whole line, in its escaped form.
    const std::string shown = fDir + "/" + c.textLine;
    EXPECT_EQ(std::count(lines.begin(), lines.end(), shown), 1) << shown;
  }
  for (const std::string& line : lines) {
    // Every line must start with the folder (a file's header line) or with two spaces (a detail
    // line). A line break inside a name therefore cannot start a line of its own.
    EXPECT_TRUE(line.rfind(fDir, 0) == 0 || line.rfind("  ", 0) == 0) << "a line no file printed: " << line;
  }
  // The last case has no extension, so its format must be found from the content.
  EXPECT_NE(text.out.find(" (detected by content)\n"), std::string::npos);

  for (const bool paramsOnly : {false, true}) {
    SCOPED_TRACE(paramsOnly ? "parameters only" : "full load");
    std::vector<std::string> args{"--json"};
    if (paramsOnly) args.push_back("--params-only");
    args.insert(args.end(), paths.begin(), paths.end());
    const RunResult r = Run(args);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const std::vector<Json> objects = JsonLines(r.out);
    ASSERT_EQ(objects.size(), std::size(cases));
    for (size_t i = 0; i < objects.size(); ++i) {
      const Json& o = objects[i];
      SCOPED_TRACE(testing::PrintToString(cases[i].name));
      // The JSON gives back jsonName, which differs from the name on disk where the name's bytes
      // are not valid UTF-8.
      EXPECT_EQ(o["file"].text, fDir + "/" + cases[i].jsonName);
      EXPECT_EQ(o["detected_by"].text, cases[i].detectedBy);
      EXPECT_EQ(o["format"].text.rfind("JPEG", 0), 0u) << o["format"].text;
      EXPECT_EQ(o["error"].kind, Json::Null);
      EXPECT_NEAR(o["latitude"].number, 36.4483333333333, 1e-9);
      EXPECT_NEAR(o["longitude"].number, -116.855, 1e-9);
      EXPECT_NEAR(o["altitude"].number, 14.28, 1e-9);
      EXPECT_EQ(o["altitude_ref"].kind, Json::Number);
      // altitude_ref must be a JSON number, not a string.
      EXPECT_EQ(o["altitude_ref"].number, 1);
    }
  }
}

// Every failure names its own reason, the other files are still handled,
// and the exit code is 1. A name whose extension says nothing is read by its
// content.
TEST_F(LocateExe, EachFileGetsItsOwnOutcome) {
  const std::string photo = Copy(kPhoto, "photo.jpg");
  const std::string byContent = Copy(kPhoto, "photo.dat");
  const std::string bare = Copy(kPhoto, "photo");
  fs::create_directory(fDir + "/folder");
  fs::create_directory(fDir + "/album.jpg");
  // The setup makes four failing cases: a folder, a folder with an image extension, a text file,
  // and, through the cases below, paths that do not exist.
  std::ofstream(fDir + "/notes.txt") << "no picture here\n";
  struct Case {
    std::string path;
    const char* detectedBy;  // nullptr: null
    const char* reason;      // nullptr: the file loads
    const char* paramsReason = nullptr;  // when reading parameters only tells it otherwise
  };
  // album.jpg is a folder. A full load expects the system's "Is a directory", while reading
  // parameters only expects the program's "is not a regular file". A path with no extension that
  // does not exist has detected_by null.
  const Case cases[] = {
      {photo, "extension", nullptr},
      {fDir + "/missing.jpg", "extension", "No such file or directory"},
      {byContent, "content", nullptr},
      {fDir + "/missing", nullptr, "No such file or directory"},
      {fDir + "/folder", nullptr, "is not a regular file"},
      {fDir + "/album.jpg", "extension", "Is a directory", "is not a regular file"},
      {fDir + "/notes.txt", nullptr, "no known image format"},
      {bare, "content", nullptr},
  };
  std::vector<std::string> paths;
  for (const Case& c : cases) paths.push_back(c.path);
  for (const bool paramsOnly : {false, true}) {
    SCOPED_TRACE(paramsOnly ? "parameters only" : "full load");
    std::vector<std::string> args{"--json"};
    if (paramsOnly) args.push_back("--params-only");
    args.insert(args.end(), paths.begin(), paths.end());
    const RunResult r = Run(args);
    EXPECT_EQ(r.exitCode, 1);
    const std::vector<Json> objects = JsonLines(r.out);
    ASSERT_EQ(objects.size(), std::size(cases));
    const std::vector<std::string> errLines = Lines(r.err);
    // failures counts the objects that carry an error. Their stderr lines must appear in the same
    // order, one per failure, each with the same reason text as the JSON.
    size_t failures = 0;
    for (size_t i = 0; i < objects.size(); ++i) {
      const Case& c = cases[i];
      const Json& o = objects[i];
      SCOPED_TRACE(c.path);
      EXPECT_EQ(o["file"].text, c.path);
      if (c.detectedBy) {
        EXPECT_EQ(o["detected_by"].text, c.detectedBy);
      } else {
        EXPECT_EQ(o["detected_by"].kind, Json::Null);
      }
      if (!c.reason) {
        EXPECT_EQ(o["error"].kind, Json::Null);
        EXPECT_EQ(o["format"].text.rfind("JPEG", 0), 0u) << o["format"].text;
        EXPECT_EQ(o["width"].kind, Json::Number);
        EXPECT_GT(o["width"].number, 0);
        EXPECT_EQ(o["has_position"].boolean, true);
        continue;
      }
      // paramsReason replaces reason only in the parameters-only run, and only where it is set.
      const char* reason = paramsOnly && c.paramsReason ? c.paramsReason : c.reason;
      EXPECT_NE(o["error"].text.find(reason), std::string::npos) << o["error"].text;
      // A file that failed has null for every member that would describe the picture.
      for (const char* key : {"format", "width", "height", "latitude", "longitude", "altitude", "altitude_ref"}) {
        EXPECT_EQ(o[key].kind, Json::Null) << key;
      }
      ASSERT_LT(failures, errLines.size());
      EXPECT_EQ(errLines[failures], "marvolin-locate: " + c.path + ": " + o["error"].text);
      ++failures;
    }
    // Equal counts mean no extra line was printed on stderr beyond the failures.
    EXPECT_EQ(failures, errLines.size());
  }
}

// --get: any parameter by key, in place of the report as KEY=value lines (the
// file name and a tab first when there are several files), or as members of
// the JSON object; keys as the record compares them, escaped like any text.
TEST_F(LocateExe, GetPrintsParametersByKey) {
  const std::string photo = Copy(kPhoto, "photo.jpg");
  const std::string odd = Copy(kPhoto, "ph\xffoto\tx.jpg");
  // The expected output below shows that a key's case does not matter, that control characters in
  // a key are dropped, that a key asked twice prints once, and that an unknown key prints INVALID
  // PROPERTY.
  const std::vector<std::string> keys = {"--get", "exif_gpsLatitude", "--get", "EXIF_GPSALTITUDE",
                                         "--get", "FILE\tTYPE",       "--get", "TIFF_COMPRESSIONSTR",
                                         "--get", "NO_SUCH_KEY",      "--get", "\x1b[2J\xff",
                                         "--get", "EXIF_GPSLATITUDE"};  // asked twice, printed once
  std::vector<std::string> args = keys;
  args.push_back(photo);
  RunResult r = Run(args);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            "EXIF_GPSLATITUDE=36.4483333333333\n"
            "EXIF_GPSALTITUDE=14.28\n"
            "FILETYPE=3\n"
            "TIFF_COMPRESSIONSTR=UNCOMPRESSED\n"
            "NO_SUCH_KEY=INVALID PROPERTY\n"
            "[2J\\xff=INVALID PROPERTY\n");  // the key without its control character, escaped

  // the value is the record's, byte for byte: a name that is not UTF-8 comes back escaped
  r = Run({"--get", "FILENAME", "--get", "WIDTH", photo, odd, fDir + "/missing.jpg"});
  EXPECT_EQ(r.exitCode, 1);
  const std::string size = Lines(Run({photo}).out).at(2);  // "  size: W x H"
  // The width lies between ": " and " x ". In "  size: 640 x 480", ':' is at 6 and " x " at 11, so
  // 3 bytes from index 8 give "640".
  const std::string width = size.substr(size.find(':') + 2, size.find(" x ") - size.find(':') - 2);
  const std::string oddText = fDir + "/ph\\xffoto\\tx.jpg";
  // With several files, each line starts with the file's name and a tab. The name that is not
  // UTF-8 is escaped both there and in its FILENAME value.
  EXPECT_EQ(r.out, photo + "\tFILENAME=" + photo + "\n" + photo + "\tWIDTH=" + width + "\n" + oddText +
                       "\tFILENAME=" + oddText + "\n" + oddText + "\tWIDTH=" + width + "\n");
  EXPECT_NE(r.err.find("missing.jpg: Cannot open file"), std::string::npos) << r.err;

  args = keys;
  // The extra key is put first. In JSON it gets the same member name as a later key, so it adds no
  // member of its own.
  args.insert(args.begin(), {"--json", "--get", "\x1b[2J\xfe"});  // the same JSON name as another key
  args.push_back(odd);
  args.push_back(fDir + "/missing.jpg");
  r = Run(args);
  const std::vector<Json> objects = JsonLines(r.out);
  ASSERT_EQ(objects.size(), 2u);
  const Json& o = objects[0];
  EXPECT_EQ(o["EXIF_GPSLATITUDE"].text, "36.4483333333333");
  EXPECT_EQ(o["FILETYPE"].text, "3");
  EXPECT_EQ(o["NO_SUCH_KEY"].text, "INVALID PROPERTY");
  EXPECT_EQ(o["[2J\xEF\xBF\xBD"].text, "INVALID PROPERTY");
  EXPECT_EQ(o["latitude"].kind, Json::Number);  // the report's members stay
  // There are 15 report members plus 6 distinct --get members. The duplicate key and the key whose
  // JSON name collides add nothing.
  EXPECT_EQ(o.members.size(), 15u + 6u);
  // For the missing file, every requested key is null.
  for (const char* k : {"EXIF_GPSLATITUDE", "FILETYPE", "NO_SUCH_KEY"}) EXPECT_EQ(objects[1][k].kind, Json::Null) << k;

  // --get given last with no value is a usage error.
  r = Run({photo, "--get"});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_NE(r.err.find("--get needs a value"), std::string::npos) << r.err;
}

// Over every file of the corpus: one line per file, each taken by a strict
// parser, with the same members of the same kinds; the GPS values agree with
// the corpus's own table, absent ones null.
TEST_F(LocateExe, JsonOfTheWholeCorpusIsValidAndTellsWhatTheFilesHold) {
  std::vector<std::string> files;
  // The corpus is walked one level deep: the entries of each category folder. Files at the top
  // level, such as the GPS table, are left out.
  for (const auto& category : fs::directory_iterator(testutil::CorpusDir())) {
    if (!category.is_directory()) continue;
    for (const auto& entry : fs::directory_iterator(category.path())) files.push_back(entry.path().string());
  }
  std::sort(files.begin(), files.end());
  // This guard keeps an empty or missing corpus from passing the test with nothing checked.
  ASSERT_GT(files.size(), 100u);
  std::vector<std::string> args{"--json", "--params-only"};
  args.insert(args.end(), files.begin(), files.end());
  const RunResult r = Run(args);
  const std::vector<Json> objects = JsonLines(r.out);
  ASSERT_EQ(objects.size(), files.size());

  using K = Json::Kind;
  struct Member {
    const char* key;
    K kind;           // when the file loaded
    bool nullable;    // may be null even then
  };
  // The members must come in exactly this order and number. The kind applies when the file loaded,
  // and nullable marks members that may still be null.
  const Member members[] = {
      {"file", K::String, false},          {"format", K::String, false},          {"detected_by", K::String, false},
      {"width", K::Number, false},         {"height", K::Number, false},          {"has_position", K::Bool, false},
      {"altitude_label", K::String, false}, {"latitude_label", K::String, false}, {"longitude_label", K::String, false},
      {"latitude", K::Number, true},       {"longitude", K::Number, true},        {"altitude", K::Number, true},
      {"altitude_ref", K::Number, true},   {"map_url", K::String, true},          {"error", K::Null, false},
  };
  std::map<std::string, const Json*> byFile;
  bool anyFailed = false;
  for (size_t i = 0; i < objects.size(); ++i) {
    const Json& o = objects[i];
    SCOPED_TRACE(files[i]);
    ASSERT_EQ(o.members.size(), std::size(members));
    for (size_t m = 0; m < std::size(members); ++m) ASSERT_EQ(o.members[m].first, members[m].key);
    EXPECT_EQ(o["file"].text, files[i]);
    const bool failed = o["error"].kind != Json::Null;
    anyFailed = anyFailed || failed;
    for (const Member& m : members) {
      const K kind = o[m.key].kind;
      // file and has_position always have their kind. error is a string exactly when the file
      // failed. detected_by may be null either way. Every other member is null on failure.
      if (std::string_view(m.key) == "file" || std::string_view(m.key) == "has_position") {
        EXPECT_EQ(kind, m.kind) << m.key;
      } else if (std::string_view(m.key) == "error") {
        EXPECT_EQ(kind, failed ? K::String : K::Null);
      } else if (std::string_view(m.key) == "detected_by") {
        EXPECT_TRUE(kind == K::String || kind == K::Null) << m.key;
      } else if (failed) {
        EXPECT_EQ(kind, K::Null) << m.key;
      } else {
        EXPECT_TRUE(kind == m.kind || (m.nullable && kind == K::Null)) << m.key;
      }
    }
    const bool position = o["has_position"].boolean;
    // latitude and map_url are present exactly when has_position is true.
    EXPECT_EQ(o["latitude"].kind == K::Number, position);
    EXPECT_EQ(o["map_url"].kind == K::String, position);
    if (o["altitude_ref"].kind == K::Number) {
      // altitude_ref must be a whole number.
      EXPECT_EQ(o["altitude_ref"].number, std::floor(o["altitude_ref"].number));
    }
    // The key is the path relative to the corpus, such as "gps/a.jpg", which is how the GPS table
    // names files.
    byFile[files[i].substr(testutil::CorpusDir().size() + 1)] = &o;
  }
  // A single failed file anywhere in the corpus must make the exit code 1.
  EXPECT_EQ(r.exitCode, anyFailed ? 1 : 0);

  const testutil::TsvTable gps = testutil::ReadTsv(testutil::CorpusDir() + "/gps.tsv");
  const auto col = [&gps](const std::vector<std::string>& row, const char* name) {
    const int c = gps.Column(name);
    // col returns "" for a column the header lacks or a cell beyond a short row.
    return c >= 0 && size_t(c) < row.size() ? row[size_t(c)] : std::string();
  };
  // A member against the table: Held empty means the file holds none; a
  // value the table cannot give as a number (a zero denominator, kept as
  // the fraction) needs only to be a number.
  const auto expectNumber = [](const Json& v, const std::string& held, const std::string& value, const char* what) {
    // An empty held cell means the file has no such value, so the member must be null.
    if (held.empty()) {
      EXPECT_EQ(v.kind, Json::Null) << what;
      return;
    }
    EXPECT_EQ(v.kind, Json::Number) << what;
    // A value with '/' is a fraction with a zero denominator. Only the kind is checked then, as
    // the description above says.
    if (!value.empty() && value.find('/') == std::string::npos) {
      EXPECT_NEAR(v.number, std::stod(value), 1e-6) << what;
    }
  };
  int positions = 0;
  for (const auto& row : gps.rows) {
    const auto it = byFile.find(col(row, "file"));
    if (it == byFile.end()) continue;
    const Json& o = *it->second;
    SCOPED_TRACE(it->first);
    if (o["error"].kind != Json::Null) continue;
    // Rows whose has_gps is not "1" must have has_position false, and nothing more is checked for
    // them.
    const bool position = col(row, "has_gps") == "1";
    EXPECT_EQ(o["has_position"].boolean, position);
    if (!position) continue;
    ++positions;
    // Presence is read from the degrees column and the value from the decimal column. Altitude and
    // its reference use the same column for both.
    expectNumber(o["latitude"], col(row, "lat_d"), col(row, "lat_decimal"), "latitude");
    expectNumber(o["longitude"], col(row, "lon_d"), col(row, "lon_decimal"), "longitude");
    expectNumber(o["altitude"], col(row, "alt"), col(row, "alt"), "altitude");
    expectNumber(o["altitude_ref"], col(row, "alt_ref"), col(row, "alt_ref"), "altitude_ref");
  }
  // At least 15 compared positions keeps a table that matches no file from passing unnoticed.
  EXPECT_GE(positions, 15);
}

// A HEIC photograph made by heif-enc from a corpus JPEG, and a WebP one made
// by cwebp: the locator reports the JPEG's position, labels and map address,
// with and without decoding, by name and by content.
TEST_F(LocateExe, HeicAndWebpPhotographsShowTheJpegsPosition) {
  const std::string jpeg = testutil::CorpusDir() + "/gps/DSCN0010.jpg";
  // ToolMade runs the tool once per test program, with "{}" replaced by the output path. It
  // returns "" when the tool fails or writes nothing.
  const std::string heic = testutil::ToolMade("DSCN0010.heic", {"heif-enc", "-q", "30", jpeg, "-o", "{}"});
  const std::string webp =
      testutil::ToolMade("DSCN0010.webp", {"cwebp", "-quiet", "-q", "30", "-metadata", "exif,xmp", jpeg, "-o", "{}"});
  // The test fails, rather than skips, when either tool cannot make its file.
  ASSERT_FALSE(heic.empty() || webp.empty()) << "heif-enc or cwebp could not make the photographs";
  // The ".dat" copy has an extension that names no format, so the locator must find HEIF from the
  // content.
  const std::string heicByContent = Copy(heic, "photo.dat");
  for (const bool paramsOnly : {false, true}) {
    SCOPED_TRACE(paramsOnly ? "parameters only" : "full load");
    std::vector<std::string> args{"--json"};
    if (paramsOnly) args.push_back("--params-only");
    args.insert(args.end(), {jpeg, heic, webp, heicByContent});
    const RunResult r = Run(args);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const std::vector<Json> objects = JsonLines(r.out);
    ASSERT_EQ(objects.size(), 4u);
    // The JPEG is the reference. The other files are compared with it exactly, even for doubles,
    // because their metadata must come through unchanged.
    const Json& want = objects[0];
    ASSERT_TRUE(want["has_position"].boolean);
    // formats is indexed by object position. Entry 0 is never read, because the loop starts at 1.
    const char* formats[] = {"JPEG", "High Efficiency Image File", "WebP", "High Efficiency Image File"};
    for (size_t i = 1; i < objects.size(); ++i) {
      const Json& o = objects[i];
      SCOPED_TRACE(o["file"].text);
      EXPECT_EQ(o["error"].kind, Json::Null) << o["error"].text;
      EXPECT_EQ(o["format"].text.rfind(formats[i], 0), 0u) << o["format"].text;
      EXPECT_EQ(o["detected_by"].text, i == 3 ? "content" : "extension");
      EXPECT_EQ(o["width"].number, 640);
      EXPECT_TRUE(o["has_position"].boolean);
      for (const char* key : {"latitude", "longitude", "altitude", "altitude_ref"})
        EXPECT_EQ(o[key].number, want[key].number) << key;
      for (const char* key : {"altitude_label", "latitude_label", "longitude_label", "map_url"})
        EXPECT_EQ(o[key].text, want[key].text) << key;
    }
  }
  // The text report: the same position lines as the JPEG's.
  const std::vector<std::string> jpegLines = Lines(Run({jpeg}).out), heicLines = Lines(Run({heic}).out);
  ASSERT_EQ(jpegLines.size(), heicLines.size());
  for (size_t i = 1; i < jpegLines.size(); ++i)
    if (jpegLines[i].find("format") == std::string::npos) {
      EXPECT_EQ(heicLines[i], jpegLines[i]);
    }
}

// ------------------------------------------------------- photo libraries

// RFC 4180 as a spreadsheet reads it: quoted fields may hold commas, line
// breaks and doubled quotes; a quote anywhere else is an error.
std::optional<std::vector<std::vector<std::string>>> ParseCsv(const std::string& text, std::string& why) {
  // Rows end at '\n', and each field is either wholly quoted or bare. Empty text gives zero rows.
  std::vector<std::vector<std::string>> rows;
  std::vector<std::string> row;
  std::string field;
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] == '"') {
      for (++i;; ++i) {
        if (i >= text.size()) return why = "unterminated quotes", std::nullopt;
        if (text[i] == '"') {
          // A doubled quote inside quotes stands for one quote: "a""b" gives a"b.
          if (i + 1 < text.size() && text[i + 1] == '"') field += text[++i];
          else break;
        } else {
          field += text[i];
        }
      }
      // The closing quote is skipped, and the next byte must be a comma, a line end or the end of
      // the text.
      ++i;
      if (i < text.size() && text[i] != ',' && text[i] != '\n')
        return why = "text after closing quotes at byte " + std::to_string(i), std::nullopt;
    } else {
      while (i < text.size() && text[i] != ',' && text[i] != '\n') {
        // A CR is allowed only inside quotes. A line end of CRLF is therefore refused, as is a
        // quote in a bare field.
        if (text[i] == '"' || text[i] == '\r') return why = "a bare quote or CR at byte " + std::to_string(i), std::nullopt;
        field += text[i++];
      }
    }
    row.push_back(std::move(field));
    field.clear();
    // A line end closes the row. With a comma, the row goes on, so "a,\n" gives the fields "a" and
    // "".
    if (i < text.size() && text[i] == '\n') {
      rows.push_back(std::move(row));
      row.clear();
    }
    // This step passes over the comma or line end after the field, or moves past the end when the
    // text is finished.
    ++i;
  }
  // A text that does not end in '\n' leaves an unfinished row and is refused.
  if (!row.empty()) return why = "the last row has no line end", std::nullopt;
  return rows;
}

// The corpus's GPS folder: photographs with and without a position.
const std::string kGpsDir = testutil::CorpusDir() + "/gps";

TEST_F(LocateExe, WalksFoldersInSortedOrderAmongTheFiles) {
  const std::string photo = Copy(kPhoto, "photo.jpg");
  const std::string lib = fDir + "/lib";
  // The setup has an uppercase name, which sorts before lowercase in byte order, a folder nested
  // two levels deep, a symlink back to the library root, and a folder that cannot be read.
  for (const char* d : {"/a", "/sub/deeper", "/locked"}) fs::create_directories(lib + d);
  for (const char* name : {"/b.jpg", "/a/x.jpg", "/a.jpg", "/sub/deeper/c.JPG", "/B.jpg", "/photo.dat", "/locked/l.jpg"})
    fs::copy_file(kPhoto, lib + name);
  fs::copy_file(kGpsDir + "/gen_gps_intel.tif", lib + "/a/y.tif");
  std::ofstream(lib + "/notes.txt") << "not a picture\n";
  fs::create_directory_symlink(lib, lib + "/sub/loop");
  // Root reads the locked folder regardless of its permissions, so the expected list and messages
  // depend on it.
  const bool root = geteuid() == 0;
  chmod((lib + "/locked").c_str(), 0);

  // Entries are expected in byte order, where a folder named "a" sorts before "a.jpg". The .dat
  // and .txt files are absent. The loop adds nothing. The photo given twice appears twice, in
  // argument order.
  std::vector<std::string> want = {photo, lib + "/B.jpg", lib + "/a/x.jpg", lib + "/a/y.tif", lib + "/a.jpg",
                                   lib + "/b.jpg"};
  if (root) want.push_back(lib + "/locked/l.jpg");  // root reads every folder
  want.push_back(lib + "/sub/deeper/c.JPG");
  want.push_back(photo);
  std::string before;
  // One thread and three threads must give the same objects, and each run's output must equal the
  // one before.
  for (const char* jobs : {"1", "3"}) {
    SCOPED_TRACE(jobs);
    const RunResult r = Run({"--json", "-j", jobs, photo, "-r", lib, "--recursive", fDir + "/missing", photo});
    const std::vector<Json> objects = JsonLines(r.out);
    ASSERT_EQ(objects.size(), want.size()) << r.out;
    for (size_t i = 0; i < want.size(); ++i) {
      EXPECT_EQ(objects[i]["file"].text, want[i]);
      EXPECT_EQ(objects[i]["error"].kind, Json::Null) << objects[i]["error"].text;
    }
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("marvolin-locate: " + fDir + "/missing: cannot read the folder: No such file or directory\n"),
              std::string::npos) << r.err;
    if (!root) {
      EXPECT_NE(r.err.find("marvolin-locate: " + lib + "/locked: cannot read the folder: Permission denied\n"),
                std::string::npos) << r.err;
    }
    // stderr holds one line per folder that could not be read, and nothing else.
    EXPECT_EQ(Lines(r.err).size(), root ? 1u : 2u) << r.err;
    if (!before.empty()) {
      EXPECT_EQ(r.out, before);
    }
    before = r.out;
  }
  // Permissions are restored so that TearDown can remove the folder.
  chmod((lib + "/locked").c_str(), 0700);

  // With a folder, --get lines always name their file, even when it holds one.
  fs::create_directory(fDir + "/one");
  fs::copy_file(kPhoto, fDir + "/one/p.jpg");
  const RunResult one = Run({"--get", "FILETYPE", "-r", fDir + "/one"});
  // A folder holding a single photo still prefixes its --get line with the file name.
  EXPECT_EQ(one.out, fDir + "/one/p.jpg\tFILETYPE=3\n");
  EXPECT_EQ(one.exitCode, 0);
}

// Threads change the speed only: every output form, every message and the
// exit code are the same with one thread as with four.
TEST_F(LocateExe, ThreadsChangeNothingInAnyOutput) {
  const std::vector<std::vector<std::string>> forms = {{}, {"--json"}, {"--csv"}, {"--geojson"},
                                                       {"--get", "EXIF_GPSLATITUDE", "--get", "WIDTH"}};
  for (const bool paramsOnly : {false, true}) {
    for (const std::vector<std::string>& form : forms) {
      SCOPED_TRACE(testing::PrintToString(form) + (paramsOnly ? " parameters only" : " full load"));
      std::vector<std::string> args = form;
      if (paramsOnly) args.push_back("--params-only");
      // The missing file makes every run exit with 1, so the exit codes are compared on the
      // failure path too.
      args.insert(args.end(), {"-r", kGpsDir, kPhoto, fDir + "/missing.jpg"});
      std::vector<std::string> one = args, four = args;
      one.insert(one.begin(), {"-j", "1"});
      four.insert(four.begin(), {"-j", "4"});
      const RunResult a = Run(one), b = Run(four);
      EXPECT_EQ(a.exitCode, 1);
      EXPECT_EQ(b.exitCode, a.exitCode);
      // Requiring real output keeps two empty outputs from matching trivially.
      EXPECT_GT(a.out.size(), 500u);
      EXPECT_EQ(b.out, a.out);
      EXPECT_EQ(b.err, a.err);
    }
  }
  // The whole corpus, every format and every kind of damage.
  const RunResult a = Run({"-j", "1", "--json", "--params-only", "-r", testutil::CorpusDir()});
  const RunResult b = Run({"-j", "4", "--json", "--params-only", "-r", testutil::CorpusDir()});
  EXPECT_GT(Lines(a.out).size(), 100u);
  EXPECT_EQ(b.out, a.out);
  EXPECT_EQ(b.err, a.err);
  EXPECT_EQ(b.exitCode, a.exitCode);
}

// The GeoJSON of the corpus's GPS folder against its table: one Point per
// photograph with a position, longitude first, as exiftool computed it.
TEST_F(LocateExe, GeoJsonHoldsAPointPerLocatedPhotograph) {
  const testutil::TsvTable gps = testutil::ReadTsv(testutil::CorpusDir() + "/gps.tsv");
  const auto col = [&gps](const std::vector<std::string>& row, const char* name) {
    const int c = gps.Column(name);
    return c >= 0 && size_t(c) < row.size() ? row[size_t(c)] : std::string();
  };
  for (const bool paramsOnly : {false, true}) {
    SCOPED_TRACE(paramsOnly ? "parameters only" : "full load");
    std::vector<std::string> args{"--geojson", "-r", kGpsDir};
    if (paramsOnly) args.push_back("--params-only");
    const RunResult r = Run(args);
    std::string why;
    // The GeoJSON is a single document, not one object per line, so it is parsed as a whole.
    const std::optional<Json> doc = JsonParser::Parse(r.out, why);
    ASSERT_TRUE(doc) << why;
    ASSERT_EQ(doc->kind, Json::Object);
    ASSERT_EQ(doc->members.size(), 2u);
    EXPECT_EQ((*doc)["type"].text, "FeatureCollection");
    const Json& features = (*doc)["features"];
    ASSERT_EQ(features.kind, Json::Array);
    std::map<std::string, const Json*> byFile;
    for (const Json& f : features.items) {
      ASSERT_EQ(f.kind, Json::Object);
      EXPECT_EQ(f["type"].text, "Feature");
      const Json& g = f["geometry"];
      EXPECT_EQ(g["type"].text, "Point");
      ASSERT_EQ(g["coordinates"].items.size(), 2u);
      for (const Json& c : g["coordinates"].items) EXPECT_EQ(c.kind, Json::Number);
      const Json& p = f["properties"];
      // properties must have exactly the five members checked below.
      ASSERT_EQ(p.members.size(), 5u);
      EXPECT_EQ(p["file"].kind, Json::String);
      EXPECT_EQ(p["format"].kind, Json::String);
      EXPECT_EQ(p["map_url"].kind, Json::String);
      EXPECT_TRUE(p["time_taken"].kind == Json::String || p["time_taken"].kind == Json::Null);
      EXPECT_TRUE(p["altitude"].kind == Json::Number || p["altitude"].kind == Json::Null);
      byFile[p["file"].text.substr(testutil::CorpusDir().size() + 1)] = &f;
    }
    size_t located = 0, unlocated = 0;
    for (const auto& row : gps.rows) {
      const std::string file = col(row, "file");
      // Only table rows under "gps/" belong to the walked folder.
      if (file.rfind("gps/", 0) != 0) continue;
      SCOPED_TRACE(file);
      const auto it = byFile.find(file);
      const std::string lat = col(row, "lat_decimal"), lon = col(row, "lon_decimal");
      // A row without has_gps "1", or without longitude degrees, must have no feature.
      if (col(row, "has_gps") != "1" || col(row, "lon_d").empty()) {
        EXPECT_EQ(it, byFile.end()) << "a feature without a full position";
        ++unlocated;
        continue;
      }
      if (lat.empty() || lon.empty()) continue;  // stored as numbers exiftool cannot divide
      ++located;
      ASSERT_NE(it, byFile.end());
      const std::vector<Json>& c = (*it->second)["geometry"]["coordinates"].items;
      // The coordinates are longitude first, then latitude.
      EXPECT_NEAR(c[0].number, std::stod(lon), 1e-6);
      EXPECT_NEAR(c[1].number, std::stod(lat), 1e-6);
    }
    EXPECT_GE(located, 15u);
    // Features are the located rows plus the zero-denominator file, which holds a position that
    // the table has no decimals for.
    EXPECT_EQ(features.items.size(), located + (byFile.count("gps/gen_gps_zero_denominator.jpg") ? 1 : 0));
    // Below sea level by its reference; the camera's time as ISO 8601.
    const Json& furnace = (*byFile.at("gps/FurnaceCreekInn.jpg"))["properties"];
    // An altitude with reference 1 is below sea level, so it comes out negated.
    EXPECT_EQ(furnace["altitude"].number, -14.28);
    EXPECT_EQ(furnace["time_taken"].text, "2008-05-08T09:54:28");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // The one stderr line counts the photographs that have no position among all those read.
    EXPECT_EQ(r.err, "marvolin-locate: " + std::to_string(unlocated) + " of " +
                         std::to_string(unlocated + features.items.size()) +
                         " photographs have no position and are not in the GeoJSON\n");
  }

  // No photographs at all: still one valid, empty collection; the table its header.
  fs::create_directory(fDir + "/empty");
  // An empty folder still gives a whole collection with an empty features array.
  const RunResult none = Run({"--geojson", "-r", fDir + "/empty"});
  EXPECT_EQ(none.exitCode, 0);
  EXPECT_EQ(none.err, "");
  std::string why;
  const std::optional<Json> doc = JsonParser::Parse(none.out, why);
  ASSERT_TRUE(doc) << why << ": " << none.out;
  EXPECT_EQ((*doc)["features"].kind, Json::Array);
  EXPECT_TRUE((*doc)["features"].items.empty());
  // The CSV of an empty folder is its header line alone, with the ten columns.
  EXPECT_EQ(Run({"--csv", "-r", fDir + "/empty"}).out,
            "file,format,width,height,latitude,longitude,altitude,time_taken,map_url,error\n");
}

// File names a spreadsheet would split, join or run: each comes back as one
// cell, a formula-like one behind an apostrophe.
TEST_F(LocateExe, CsvKeepsEveryNameInItsCell) {
  struct Case {
    std::string name;
    std::string cell;  // the name as the spreadsheet shows it
  };
  const Case cases[] = {
      {"plain.jpg", "plain.jpg"},
      {"a,b.jpg", "a,b.jpg"},
      {"say \"cheese\".jpg", "say \"cheese\".jpg"},
      {"two\nlines.jpg", "two\nlines.jpg"},
      {"cr\r.jpg", "cr\r.jpg"},
      {"=1+1.jpg", "'=1+1.jpg"},
      {"@x,\".jpg", "'@x,\".jpg"},
  };
  std::vector<std::string> args{"--csv"};
  // Each copy is passed by its name relative to fDir, so the first character the program sees is
  // the name's own. Names that start with = or @ are expected back behind an apostrophe.
  for (const Case& c : cases) args.push_back(Copy(kPhoto, c.name).substr(fDir.size() + 1));
  // The name of a file that does not exist, with a comma and quotes, must still come back in one
  // cell.
  args.push_back("missing, \"gone\".jpg");
  // Names relative to the folder, so that a leading character is the name's own.
  const std::string cwd = fs::current_path().string();
  // The working directory is process-wide, so it is changed only around the single Run and
  // restored at once.
  fs::current_path(fDir);
  const RunResult r = Run(args);
  fs::current_path(cwd);
  EXPECT_EQ(r.exitCode, 1);
  std::string why;
  const auto rows = ParseCsv(r.out, why);
  ASSERT_TRUE(rows) << why << ": " << r.out;
  ASSERT_EQ(rows->size(), std::size(cases) + 2);
  // Every row, the header included, must have exactly ten fields, whatever its name held.
  for (const auto& row : *rows) ASSERT_EQ(row.size(), 10u);
  EXPECT_EQ((*rows)[0][0], "file");
  for (size_t i = 0; i < std::size(cases); ++i) {
    const std::vector<std::string>& row = (*rows)[i + 1];
    SCOPED_TRACE(testing::PrintToString(cases[i].name));
    EXPECT_EQ(row[0], cases[i].cell);
    EXPECT_EQ(row[1].rfind("JPEG", 0), 0u);
    // The latitude cell is expected with more digits than the latitude in the map address on row
    // 8.
    EXPECT_EQ(row[4], "36.44833333333333");
    EXPECT_EQ(row[5], "-116.855");
    EXPECT_EQ(row[6], "-14.28");
    EXPECT_EQ(row[7], "2008-05-08T09:54:28");
    EXPECT_EQ(row[8], "https://maps.google.com/?q=36.4483333333333,-116.855");
    EXPECT_EQ(row[9], "");
  }
  const std::vector<std::string>& failed = rows->back();
  EXPECT_EQ(failed[0], "missing, \"gone\".jpg");
  EXPECT_NE(failed[9].find("Cannot open file"), std::string::npos) << failed[9];
  // In the failed row, every field between the name and the error is empty.
  for (size_t k = 1; k < 9; ++k) EXPECT_EQ(failed[k], "") << k;
}

// The count of files done shows on a terminal, and is wiped at the end; in a
// file or a pipe nothing of it appears.
TEST_F(LocateExe, ProgressLineOnlyOnATerminal) {
  const std::string lib = fDir + "/lib";
  fs::create_directory(lib);
  // 101 files give a final count of "101/101", which the terminal check expects.
  for (int i = 0; i < 101; ++i) fs::copy_file(kPhoto, lib + "/" + std::to_string(i) + ".jpg");
  // With standard error in a file, no progress may appear there.
  const RunResult quiet = Run({"--params-only", "--csv", "-r", lib});
  EXPECT_EQ(quiet.exitCode, 0);
  EXPECT_EQ(quiet.err, "");

  // A pseudo-terminal gives the program a standard error that counts as a terminal, while the test
  // reads what it shows from the master side.
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const std::string terminal = ptsname(master);
  // Holding the other side open keeps reads from failing before the program opens it.
  const int held = open(terminal.c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(held, 0);
  std::string shown;
  // The reader drains the master so that the program's writes do not block. It stops when read
  // returns 0, or fails with anything but EINTR, which happens once every other side is closed.
  std::thread reader([&] {
    char buf[4096];
    for (ssize_t n; (n = read(master, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR);)
      if (n > 0) shown.append(buf, size_t(n));
  });
  const RunResult r = Run({"--params-only", "--csv", "-r", lib}, terminal.c_str());
  // held is closed only after the program has exited, so the reader's end of input comes after all
  // of the program's output.
  close(held);
  reader.join();
  close(master);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, quiet.out);
  // The count is expected after a carriage return, which moves back to the start of the line.
  EXPECT_NE(shown.find("\r101/101 files"), std::string::npos) << testing::PrintToString(shown);
  EXPECT_EQ(shown.find('\n'), std::string::npos) << "the line is wiped, not ended";
  ASSERT_FALSE(shown.empty());
  EXPECT_EQ(shown.back(), '\r');
  // The progress line ends with a carriage return, a run of spaces and another carriage return,
  // which blanks the line without ending it.
  EXPECT_EQ(shown.substr(shown.rfind("files") + 5), "\r             \r");
}

}  // namespace
