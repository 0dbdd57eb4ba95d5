// value-dump: reads one input with the runtime's JSON, MessagePack or YAML
// reader and prints the resulting Value tree as JSON.
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include "runtime/formats/json_reader.h"
#include "runtime/formats/msgpack_reader.h"
#include "runtime/formats/yaml_reader.h"
#include "value_printer.h"

namespace {

// Printed on standard output for --help and on standard error after a usage problem. The exit
// statuses and the mapping it promises are carried out by Run, main and the value printer, so
// change them together.
constexpr const char kHelp[] =
    "Usage: value-dump --format json|msgpack|yaml [--kinds] [FILE|-]\n"
    "\n"
    "Reads FILE (standard input when FILE is - or missing) with the plug-in\n"
    "runtime's reader for the format and prints the Value tree it builds as\n"
    "one line of JSON on standard output (exit status 0). When the reader\n"
    "fails, its error text goes to standard error (exit status 1). Bad\n"
    "arguments or an unreadable file give exit status 2, running out of\n"
    "memory exit status 3.\n"
    "\n"
    "Mapping of the tree to JSON:\n"
    "  structure   -> object, members in the tree's order (bytes of the names)\n"
    "  collection  -> array\n"
    "  string      -> string, bytes passed through, escaped as JSON needs\n"
    "  bool        -> true / false\n"
    "  empty       -> null\n"
    "  signed      -> integer\n"
    "  unsigned    -> integer\n"
    "  float       -> number as %.17g prints it in the C locale, whatever the\n"
    "                 locale; NaN and the infinities as the strings \"nan\",\n"
    "                 \"inf\", \"-inf\"\n"
    "  blob        -> {\"$blob\": \"<base64>\"}\n"
    "  enum        -> {\"$enum\": value}\n"
    "\n"
    "--kinds prints every scalar as a one-member object naming its kind:\n"
    "  {\"unsigned\": 1} {\"signed\": -1} {\"float\": 1.5} {\"string\": \"x\"}\n"
    "  {\"bool\": true} {\"empty\": null} {\"blob\": \"<base64>\"} {\"enum\": 3}\n"
    "\n"
    "JSON input ends at its first NUL byte. For MessagePack, bytes after the\n"
    "first complete value are not read; their count is noted on standard error.\n";

// Returns the exit status, so that Run can report a problem and leave in one statement.
int Usage(const char* problem) {
    std::fprintf(stderr, "value-dump: %s\n\n%s", problem, kHelp);
    return 2;
}

// Appends to what bytes already holds. fread gives 0 both at the end and on an error, and only
// ferror tells the two apart.
bool ReadAll(std::FILE* file, std::string& bytes) {
    char buffer[65536];
    std::size_t count = 0;
    while ((count = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
        bytes.append(buffer, count);
    }
    return std::ferror(file) == 0;
}

// Returns the exit status: 0 for a printed tree or the help, 1 when the reader refuses the input,
// 2 for bad arguments or an unreadable file.
int Run(int argc, char** argv) {
    std::string_view format;
    const char* path = nullptr;
    bool kinds = false;
    // Arguments are taken from left to right, so --help wins only over what comes after it; a bad
    // argument before it is reported first.
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument == "--help" || argument == "-h") {
            std::fputs(kHelp, stdout);
            return 0;
        }
        if (argument == "--kinds") {
            kinds = true;
        } else if (argument == "--format") {
            // Steps on to the value. At argc there is none, and argv[argc] is a null pointer that
            // must not become a string_view.
            if (++i == argc) {
                return Usage("--format needs a value");
            }
            format = argv[i];
        } else if (argument.substr(0, 9) == "--format=") {
            // "--format=" is 9 characters long, so "--format=yaml" leaves "yaml". An empty rest is
            // refused after the loop. When the format is given twice, the last one counts.
            format = argument.substr(9);
        } else if (path == nullptr && (argument == "-" || argument.substr(0, 1) != "-")) {
            // Only one input is accepted: once path is set, a second name falls through to the
            // error below. A lone "-" passes although it starts with a dash.
            path = argv[i];
        } else {
            return Usage("unexpected argument");
        }
    }
    // Also catches a missing --format, and does so before any input is read.
    if (format != "json" && format != "msgpack" && format != "yaml") {
        return Usage("--format must be json, msgpack or yaml");
    }

    std::string bytes;
    if (path == nullptr || std::strcmp(path, "-") == 0) {
        if (!ReadAll(stdin, bytes)) {
            std::fprintf(stderr, "value-dump: cannot read standard input\n");
            return 2;
        }
    } else {
        std::FILE* file = std::fopen(path, "rb");
        if (file == nullptr) {
            std::fprintf(stderr, "value-dump: cannot open %s: %s\n", path, std::strerror(errno));
            return 2;
        }
        const bool read = ReadAll(file, bytes);
        std::fclose(file);
        if (!read) {
            std::fprintf(stderr, "value-dump: cannot read %s\n", path);
            return 2;
        }
    }

    using namespace Zarn::Runtime;
    // Starts at the full size, because only the MessagePack reader is given its address; for JSON
    // and YAML the note at the end therefore never appears. If that reader sets it to 7 for a
    // 10-byte input, the note reports 3 bytes.
    std::size_t consumed = bytes.size();
    const ValueResult result =
        format == "json"   ? ReadJson(bytes)
        : format == "yaml" ? ReadYaml(bytes)
                           : ReadMessagePack(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                             bytes.size(), &consumed);
    if (!result.Ok()) {
        const std::string_view error = result.ErrorText();
        // The precision limits the output to the view's length, since a string_view need not end
        // in a NUL.
        std::fprintf(stderr, "%.*s\n", static_cast<int>(error.size()), error.data());
        return 1;
    }
    // The whole text is built before any of it is written, so running out of memory while building
    // it leaves standard output empty.
    std::string out;
    Zarn::Tools::AppendValueJson(out, result.GetValue(), kinds);
    out += '\n';
    std::fwrite(out.data(), 1, out.size(), stdout);
    // Bytes left over are only a note; the status stays 0.
    if (consumed < bytes.size()) {
        std::fprintf(stderr, "value-dump: %zu bytes after the value were not read\n",
                     bytes.size() - consumed);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // A localised program: system messages (strerror) in the user's
    // language. The numbers it prints do not follow the locale.
    std::setlocale(LC_ALL, "");
    // Covers reading, parsing and printing alike. The message is a fixed text, so reporting needs
    // no formatting.
    try {
        return Run(argc, argv);
    } catch (const std::bad_alloc&) {
        std::fputs("value-dump: out of memory\n", stderr);
        return 3;
    }
}
