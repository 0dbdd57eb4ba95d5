// Runs the built value-dump tool over small inputs and checks the JSON it
// prints for each kind of node, and its failure path.
#include <gtest/gtest.h>

#if defined(_WIN32)

// These tests start the tool through the POSIX shell and read its status
// with the wait macros; they run on the Linux presets.
TEST(ValueDumpTest, NeedsAPosixShell) {
    GTEST_SKIP() << "the value-dump tests run the tool through a POSIX shell, which Windows lacks";
}

#else

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "support/german_locale.h"

namespace {

// KEL_TEST_BINARY_DIR must expand to a string literal, since it is handed straight to the
// std::string constructor.
const std::string kTool = std::string(KEL_TEST_BINARY_DIR) + "/tools/value-dump/value-dump";

struct DumpRun {
    // Stays -1 unless the command exited normally, so a run cut off by a signal cannot match an
    // expected exit code of 0 to 3.
    int status = -1;
    std::string out;
    std::string err;
};

// A file that cannot be opened gives an empty string, the same as an empty file. Binary mode keeps
// the bytes as the tool wrote them.
std::string Slurp(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

class ValueDumpTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Skipping here keeps the test body from running, but googletest still calls TearDown,
        // which then finds dir_ empty.
        if (access(kTool.c_str(), X_OK) != 0) {
            GTEST_SKIP() << "value-dump is not built in this configuration";
        }
        // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/value-dump-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        // dir_ is empty when SetUp skipped or mkdtemp failed; without this check the paths below
        // would become "/in", "/out" and "/err" at the file system root.
        if (!dir_.empty()) {
            std::remove((dir_ + "/in").c_str());
            std::remove((dir_ + "/out").c_str());
            std::remove((dir_ + "/err").c_str());
            // rmdir removes only an empty directory, so the three files have to go first.
            rmdir(dir_.c_str());
        }
    }

    // `prefix` goes before the command: environment settings, a ulimit.
    DumpRun Dump(const std::string& input, const std::string& arguments,
                 const std::string& prefix = "") {
        {
            // The inner block closes the stream, and so flushes it, before the tool opens the
            // file.
            std::ofstream file(dir_ + "/in", std::ios::binary);
            // The size is passed explicitly because MessagePack inputs contain zero bytes.
            file.write(input.data(), static_cast<std::streamsize>(input.size()));
        }
        // The paths are quoted, while prefix and arguments are left bare so that the shell splits
        // them into words: "--kinds --format json" arrives as three arguments. The input file
        // comes last, and each output stream gets its own file.
        const std::string command = prefix + "'" + kTool + "' " + arguments + " '" + dir_ +
                                    "/in' >'" + dir_ + "/out' 2>'" + dir_ + "/err'";
        DumpRun run;
        // std::system returns a wait status, not an exit code, hence the macros on the next line.
        const int status = std::system(command.c_str());
        run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        run.out = Slurp(dir_ + "/out");
        run.err = Slurp(dir_ + "/err");
        return run;
    }

    std::string dir_;
};

TEST_F(ValueDumpTest, MapsEveryKind) {
    struct Case {
        const char* format;
        std::string input;
        const char* plain;
        const char* kinds;
    };
    // The binary inputs give their length because a plain literal would end at its first zero
    // byte: the blob case is 1 + 2 + 3 + 4 + 5 = 15 bytes, the integer case 1 + 9 + 9 = 19. In the
    // first case the members go in as b, a and are expected back as a, b.
    const Case cases[] = {
        {"json", R"({"b": [1, -1, 1.5, true, null], "a": "q\"\\\n\u0001\u00e9"})",
         "{\"a\": \"q\\\"\\\\\\n\\u0001\xC3\xA9\", \"b\": [1, -1, 1.5, true, null]}\n",
         "{\"a\": {\"string\": \"q\\\"\\\\\\n\\u0001\xC3\xA9\"}, \"b\": [{\"unsigned\": 1}, "
         "{\"signed\": -1}, {\"float\": 1.5}, {\"bool\": true}, {\"empty\": null}]}\n"},
        {"json", "[0.1, 1e300, -0.0, 100.0]",
         "[0.10000000000000001, 1.0000000000000001e+300, -0, 100]\n",
         "[{\"float\": 0.10000000000000001}, {\"float\": 1.0000000000000001e+300}, {\"float\": "
         "-0}, "
         "{\"float\": 100}]\n"},
        {"yaml", "- nan\n- -inf\n- .inf\n- {}\n- []\n", "[\"nan\", \"-inf\", \".inf\", {}, []]\n",
         "[{\"float\": \"nan\"}, {\"float\": \"-inf\"}, {\"string\": \".inf\"}, {}, []]\n"},
        // bin 8 with 0, 1, 2 and 3 bytes: every base64 padding case.
        {"msgpack", std::string("\x94\xC4\x00\xC4\x01\xFF\xC4\x02\x61\x62\xC4\x03\x61\x62\x63", 15),
         "[{\"$blob\": \"\"}, {\"$blob\": \"/w==\"}, {\"$blob\": \"YWI=\"}, {\"$blob\": "
         "\"YWJj\"}]\n",
         "[{\"blob\": \"\"}, {\"blob\": \"/w==\"}, {\"blob\": \"YWI=\"}, {\"blob\": \"YWJj\"}]\n"},
        {"msgpack",
         std::string("\x92\xCF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xD3\x80\0\0\0\0\0\0\0", 19),
         "[18446744073709551615, -9223372036854775808]\n",
         "[{\"unsigned\": 18446744073709551615}, {\"signed\": -9223372036854775808}]\n"},
    };
    // Each input runs twice, once plain and once with --kinds, so both spellings of a node are
    // checked against the same tree.
    for (const Case& c : cases) {
        const DumpRun plain = Dump(c.input, std::string("--format ") + c.format);
        EXPECT_EQ(plain.status, 0) << c.input << plain.err;
        EXPECT_EQ(plain.out, c.plain) << c.input;
        const DumpRun kinds = Dump(c.input, std::string("--kinds --format ") + c.format);
        EXPECT_EQ(kinds.status, 0) << c.input << kinds.err;
        EXPECT_EQ(kinds.out, c.kinds) << c.input;
    }
}

TEST_F(ValueDumpTest, DeepTreesPrintWithoutRecursion) {
    // Each 0x91 byte opens a MessagePack array of one element, so this nests 100,000 arrays and
    // ends before the innermost gets its element. The expected output shows that one as empty,
    // with exit status 0.
    const std::string input(100000, '\x91');
    const DumpRun run = Dump(input, "--format msgpack");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, std::string(100000, '[') + std::string(100000, ']') + "\n");
}

TEST_F(ValueDumpTest, ReaderErrorGoesToStandardError) {
    // The text is five bytes long, so offset 5 is the end of the input, where the closing bracket
    // was due.
    const DumpRun json = Dump("[1, 2", "--format json");
    EXPECT_EQ(json.status, 1);
    EXPECT_EQ(json.out, "");
    EXPECT_EQ(json.err, "Error: Missing a comma or ']' after an array element. at offset 5.\n");

    const DumpRun yaml = Dump("a: *b\n", "--format yaml");
    EXPECT_EQ(yaml.status, 1);
    EXPECT_EQ(yaml.err, "Undefined alias encountered: \"b\". At line: 1 col: 4\n");
}

TEST_F(ValueDumpTest, TrailingMessagePackBytesAreNoted) {
    // The first byte is the whole value 1. The other two only cause a note on standard error, and
    // the exit status stays 0.
    const DumpRun run = Dump(std::string("\x01\x02\x03", 3), "--format msgpack");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "1\n");
    EXPECT_EQ(run.err, "value-dump: 2 bytes after the value were not read\n");
}

TEST_F(ValueDumpTest, BadArguments) {
    // Usage errors exit with 2, apart from 1 for input that cannot be read and 3 for running out
    // of memory.
    EXPECT_EQ(Dump("1", "--format xml").status, 2);
    EXPECT_EQ(Dump("1", "").status, 2);
    const DumpRun help = Dump("", "--help");
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("{\"$blob\": \"<base64>\"}"), std::string::npos);
}

TEST_F(ValueDumpTest, NumbersPrintWithAPointUnderAGermanLocale) {
    std::string environment = "LC_ALL=de_DE.UTF-8 ";
    {
        // This only finds out whether the locale can be used. The tool is a separate process and
        // gets its locale through the environment prefix.
        Zarn::TestSupport::GermanLocale german;
        if (!german.Active()) {
            GTEST_SKIP() << "no German locale: " << german.Problem();
        }
    }
    // glibc looks for locale data in the directory named by LOCPATH, so the variable is set only
    // when the build directory really holds this locale.
    const std::string generated = std::string(KEL_TEST_BINARY_DIR) + "/locales";
    if (access((generated + "/de_DE.UTF-8").c_str(), F_OK) == 0) {
        environment += "LOCPATH='" + generated + "' ";
    }
    const DumpRun json = Dump(R"({"a": 1.5, "b": [-0.25, 1e300]})", "--format json", environment);
    EXPECT_EQ(json.status, 0) << json.err;
    EXPECT_EQ(json.out, "{\"a\": 1.5, \"b\": [-0.25, 1.0000000000000001e+300]}\n");
    // One float is tagged and the other is typed from its plain text; both must be read with a
    // point as the decimal separator.
    const DumpRun yaml = Dump("a: !!float 2.5\nb: 1.5\n", "--format yaml", environment);
    EXPECT_EQ(yaml.status, 0) << yaml.err;
    EXPECT_EQ(yaml.out, "{\"a\": 2.5, \"b\": 1.5}\n");
}

TEST_F(ValueDumpTest, RunningOutOfMemoryEndsWithAMessage) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer reserves far more address space than the limit this test sets";
#else
    // 64 MiB of input under a 48 MiB address-space limit: the tool cannot
    // even hold the text.
    const DumpRun run =
        Dump("[" + std::string(64 << 20, ' ') + "]", "--format json", "ulimit -v 49152; ");
    // ulimit -v counts in KiB, so 49152 is 48 MiB. It runs in the shell that std::system starts,
    // so it limits the tool but not this test process.
    EXPECT_EQ(run.status, 3) << run.err;
    EXPECT_EQ(run.err, "value-dump: out of memory\n");
    EXPECT_EQ(run.out, "");
#endif
}

}  // namespace

#endif  // _WIN32
