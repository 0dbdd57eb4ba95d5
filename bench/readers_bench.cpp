// Reader throughput against the libraries one would otherwise pick, on the
// same data in each format. Inputs are generated deterministically (a
// tweet-like document, a coordinate array, a small request body); files named
// in BENCH_INPUTS (separated by ':' or ',') are added, each measured in the
// format given by its extension (.json, .msgpack/.mpk/.mp, .yaml/.yml), and a
// JSON file also as MessagePack and YAML written from the same data.
// Compare the bytes_per_second of benchmarks with the same input; the
// counter tree_bytes is the memory the parsed tree holds.
#include <benchmark/benchmark.h>
#include <yaml.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <rapidjson/document.h>

#if defined(KEL_BENCH_HAVE_NLOHMANN)
#include <nlohmann/json.hpp>
#endif
#if defined(KEL_BENCH_HAVE_SIMDJSON)
#include <simdjson.h>
#endif
#if defined(KEL_BENCH_HAVE_MSGPACK)
#include <msgpack.hpp>
#endif
#if defined(KEL_BENCH_HAVE_YAMLCPP)
#include <yaml-cpp/yaml.h>
#endif

#include "bench_doc.h"
#include "generated_docs.h"
#include "runtime/abi/memory_stats.h"
#include "runtime/binding/page_pool.h"
#include "runtime/formats/json_reader.h"
#include "runtime/formats/msgpack_reader.h"
#include "runtime/formats/yaml_reader.h"
#include "runtime/memory/allocator.h"

namespace {

using namespace Zarn::Runtime;
using namespace Zarn::Bench;

// ---- Inputs.

enum class Format { Json, MessagePack, Yaml };

// One document in one format. Register hands the benchmarks a pointer to it, so an Input must keep
// its address until they have all run.
struct Input {
    std::string name;
    Format format;
    // The raw document. MessagePack is binary and may hold zero bytes, so its length has to come
    // from size(); the RapidJSON calls rely instead on the terminator that c_str() guarantees.
    std::string bytes;
};

// Writes every generated document three times under one name, so the entries of one document
// differ in the report only by format and reader.
std::vector<Input> GeneratedInputs() {
    std::vector<Input> inputs;
    for (const auto& [name, doc] : GeneratedDocs()) {
        Input json{name, Format::Json, {}};
        WriteJson(json.bytes, doc);
        Input pack{name, Format::MessagePack, {}};
        WriteMessagePack(pack.bytes, doc);
        Input yaml{name, Format::Yaml, {}};
        WriteYaml(yaml.bytes, doc, 0);
        inputs.push_back(std::move(json));
        inputs.push_back(std::move(pack));
        inputs.push_back(std::move(yaml));
    }
    return inputs;
}

// Returns nothing when BENCH_INPUTS is unset. An entry that cannot be used is reported on stderr
// and skipped, and the remaining entries are still read.
std::vector<Input> FileInputs() {
    std::vector<Input> inputs;
    const char* list = std::getenv("BENCH_INPUTS");
    if (list == nullptr) {
        return inputs;
    }
    std::string path;
    std::stringstream stream(list);
    // Splitting happens in two passes, first on ':' and then on ','. "a.json,b.yaml:c.mp" gives
    // the parts "a.json,b.yaml" and "c.mp", and from those three files. A path that itself
    // contains either character is therefore split as well.
    while (std::getline(stream, path, ':')) {
        std::stringstream parts(path);
        std::string file;
        while (std::getline(parts, file, ',')) {
            // Two separators in a row, or one at the start, leave an empty piece between them.
            if (file.empty()) {
                continue;
            }
            // The last dot counts, so "run.old.json" is JSON. The comparison below is
            // case-sensitive, and a name without a dot matches no format and is skipped.
            const std::size_t dot = file.rfind('.');
            const std::string extension = dot == std::string::npos ? "" : file.substr(dot + 1);
            Format format;
            if (extension == "json") {
                format = Format::Json;
            } else if (extension == "msgpack" || extension == "mpk" || extension == "mp") {
                format = Format::MessagePack;
            } else if (extension == "yaml" || extension == "yml") {
                format = Format::Yaml;
            } else {
                std::fprintf(stderr, "BENCH_INPUTS: %s: unknown extension, skipped\n",
                             file.c_str());
                continue;
            }
            // Binary mode keeps the bytes as they are on platforms that translate line ends, which
            // would corrupt MessagePack.
            std::ifstream in(file, std::ios::binary);
            if (!in) {
                std::fprintf(stderr, "BENCH_INPUTS: cannot read %s, skipped\n", file.c_str());
                continue;
            }
            std::stringstream bytes;
            bytes << in.rdbuf();
            // "data/tweets.json" gives the base "tweets.json" and the name "file:tweets". The base
            // is sure to contain a dot here, because an extension that matched above has no slash
            // in it.
            const std::size_t slash = file.rfind('/');
            const std::string base = slash == std::string::npos ? file : file.substr(slash + 1);
            // Named without the extension, so that the same data in another
            // format pairs with it in the report.
            const std::string name = "file:" + base.substr(0, base.rfind('.'));
            // Stored before the conversion is tried, so a JSON file that RapidJSON rejects below
            // stays in the list in its own format.
            inputs.push_back(Input{name, format, bytes.str()});
            if (format != Format::Json) {
                continue;
            }
            rapidjson::Document document;
            // back() is the entry just added. The reference is not kept, since the push_back calls
            // below may move the vector's elements.
            document.Parse(inputs.back().bytes.c_str());
            if (document.HasParseError()) {
                std::fprintf(stderr, "BENCH_INPUTS: %s is not JSON, not converted\n", file.c_str());
                continue;
            }
            // Both other formats are written from this one Doc, so all three inputs describe the
            // same data.
            const Doc doc = FromRapidJson(document);
            Input pack{name, Format::MessagePack, {}};
            WriteMessagePack(pack.bytes, doc);
            Input yaml{name, Format::Yaml, {}};
            WriteYaml(yaml.bytes, doc, 0);
            inputs.push_back(std::move(pack));
            inputs.push_back(std::move(yaml));
        }
    }
    return inputs;
}

// ---- Readers under test.

void Report(benchmark::State& state, const Input& input) {
    // The library divides this total by the measured time to get bytes_per_second: 1,000
    // iterations over 2,000 bytes are reported as 2,000,000 bytes. The cast comes before the
    // multiplication so that it is done in 64 bits.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(input.bytes.size()));
    state.counters["input_bytes"] = static_cast<double>(input.bytes.size());
}

// Pages and 64 KiB reservations our readers' trees take per parse.
class PageCount {
public:
    // Takes the starting totals, so the object has to be created before the timed loop. The pool
    // is shared by the process, and whatever else acquires pages in between is counted too.
    PageCount() : before_(PagePool::Instance().Stats()) {}
    void Report(benchmark::State& state) const {
        const PagePoolStats after = PagePool::Instance().Stats();
        const auto iterations = static_cast<double>(state.iterations());
        // The totals only make sense as a difference: 300 pages acquired over 100 iterations give
        // 3 pages per parse.
        state.counters["pages/parse"] =
            static_cast<double>(after.pagesAcquired - before_.pagesAcquired) / iterations;
        state.counters["reservations/parse"] =
            static_cast<double>(after.reservationsMade - before_.reservationsMade) / iterations;
    }

private:
    PagePoolStats before_;
};

// Bytes a parsed tree holds while it lives: whole pages of the page pool and
// whatever it took through the plug-in's allocation functions (the arena,
// arrays, long texts, the interning table).
template <typename Parse>
void ReportTreeBytes(benchmark::State& state, const Input& input, Parse parse) {
    // Runs one more parse after the timed loop, so measuring memory costs the benchmark no time.
    // Callers get here only when the loop parsed the same input without an error.
    PluginMemoryStats before{};
    ReadMemoryStats(&before);
    const std::uint64_t pagesBefore = PagePool::Instance().Stats().pagesOutstanding;
    // The result must stay alive until both readings below are taken; once it is destroyed, its
    // memory no longer shows in them.
    const ValueResult result = parse();
    PluginMemoryStats after{};
    ReadMemoryStats(&after);
    const std::uint64_t pages = PagePool::Instance().Stats().pagesOutstanding - pagesBefore;
    // Allocated minus freed is what is live at that moment. With 1,000 allocated and 400 freed
    // before, 600 bytes were live; with 5,000 and 900 after, 4,100 are, so the tree accounts for
    // 3,500. Memory the parse used and gave back cancels out.
    const double heap = static_cast<double>(after.bytesAllocated - after.bytesFreed) -
                        static_cast<double>(before.bytesAllocated - before.bytesFreed);
    // Pages count in full, however little of the last one the tree fills.
    const double bytes = heap + static_cast<double>(pages * kValuePageSize);
    state.counters["tree_bytes"] = bytes;
    state.counters["tree_bytes_per_input_byte"] = bytes / static_cast<double>(input.bytes.size());
    benchmark::DoNotOptimize(result.GetValue().Kind());
}

// Our text readers, which take the whole input as one string.
ValueResult ReadJsonText(const std::string& text) {
    // The wrapper gives the reader exactly the signature that the template parameter of OursText
    // asks for.
    return ReadJson(text);
}
ValueResult ReadYamlText(const std::string& text) {
    return ReadYaml(text);
}

// The reader is a template parameter, so each instantiation is a plain function of the type
// Register accepts. The result is created and destroyed within an iteration, so the time covers
// teardown as well as parsing.
template <ValueResult (*Read)(const std::string&)>
void OursText(benchmark::State& state, const Input* input) {
    const PageCount pages;
    for (auto _ : state) {
        ValueResult result = Read(input->bytes);
        // Returning here leaves the counters unset, so an input that fails shows an error instead
        // of figures.
        if (!result.Ok()) {
            state.SkipWithError(std::string(result.ErrorText()).c_str());
            return;
        }
        benchmark::DoNotOptimize(result.GetValue().Kind());
    }
    Report(state, *input);
    // Has to come before ReportTreeBytes, whose extra parse would otherwise be added to the page
    // totals without being in the iteration count.
    pages.Report(state);
    ReportTreeBytes(state, *input, [input] { return Read(input->bytes); });
}

// A new Document for each iteration makes its allocator obtain and free its chunks within the
// measured time, as our readers' trees do with their memory.
void RapidJsonDocument(benchmark::State& state, const Input* input) {
    for (auto _ : state) {
        rapidjson::Document document;
        document.Parse(input->bytes.c_str());
        if (document.HasParseError()) {
            state.SkipWithError("parse error");
            return;
        }
        benchmark::DoNotOptimize(document.GetType());
    }
    Report(state, *input);
    // What the document's allocator holds for the tree (its chunks).
    rapidjson::Document document;
    // Parses once more outside the timed loop, because the documents of the loop are gone by now.
    document.Parse(input->bytes.c_str());
    // Capacity() is the size of the chunks obtained, including the part not yet used, which is
    // comparable to counting whole pages for our trees.
    const auto bytes = static_cast<double>(document.GetAllocator().Capacity());
    state.counters["tree_bytes"] = bytes;
    state.counters["tree_bytes_per_input_byte"] = bytes / static_cast<double>(input->bytes.size());
}

#if defined(KEL_BENCH_HAVE_NLOHMANN)
void NlohmannJson(benchmark::State& state, const Input* input) {
    for (auto _ : state) {
        // The last argument turns exceptions off: bad input then comes back as a discarded value,
        // which the check below tests for.
        nlohmann::json document = nlohmann::json::parse(input->bytes, nullptr, false);
        if (document.is_discarded()) {
            state.SkipWithError("parse error");
            return;
        }
        benchmark::DoNotOptimize(document.type());
    }
    Report(state, *input);
}
#endif

#if defined(KEL_BENCH_HAVE_SIMDJSON)
void SimdjsonDom(benchmark::State& state, const Input* input) {
    // The parser lives across iterations and reuses its buffers, so unlike the other JSON readers
    // this one does not pay for allocating them each time. An element points into the parser and
    // is valid only until the next parse.
    simdjson::dom::parser parser;
    // simdjson may read past the end of the text and needs padding there. The padded copy is made
    // once, outside the measured time.
    const simdjson::padded_string padded(input->bytes);
    for (auto _ : state) {
        simdjson::dom::element root;
        if (parser.parse(padded).get(root) != simdjson::SUCCESS) {
            state.SkipWithError("parse error");
            return;
        }
        benchmark::DoNotOptimize(root.type());
    }
    Report(state, *input);
}
#endif

void OursMessagePack(benchmark::State& state, const Input* input) {
    // Only a view of the input's bytes; the length is passed separately because the data may
    // contain zero bytes.
    const auto* data = reinterpret_cast<const std::uint8_t*>(input->bytes.data());
    const PageCount pages;
    for (auto _ : state) {
        std::size_t consumed = 0;
        ValueResult result = ReadMessagePack(data, input->bytes.size(), &consumed);
        if (!result.Ok()) {
            state.SkipWithError(std::string(result.ErrorText()).c_str());
            return;
        }
        benchmark::DoNotOptimize(consumed);
    }
    Report(state, *input);
    // As in OursText, the page totals are read before the extra parse below adds to them.
    pages.Report(state);
    ReportTreeBytes(state, *input,
                    [data, input] { return ReadMessagePack(data, input->bytes.size(), nullptr); });
}

#if defined(KEL_BENCH_HAVE_MSGPACK)
void MsgpackUnpack(benchmark::State& state, const Input* input) {
    for (auto _ : state) {
        // msgpack::unpack reports bad input by throwing. The handle owns the memory its object
        // points into, so the object is used while the handle is in scope.
        try {
            msgpack::object_handle handle =
                msgpack::unpack(input->bytes.data(), input->bytes.size());
            benchmark::DoNotOptimize(handle.get().type);
        } catch (const std::exception& error) {
            state.SkipWithError(error.what());
            return;
        }
    }
    Report(state, *input);
}
#endif

// The event parser alone, building nothing: the floor under any YAML reader
// on top of it.
void LibyamlEvents(benchmark::State& state, const Input* input) {
    for (auto _ : state) {
        yaml_parser_t parser;
        yaml_parser_initialize(&parser);
        // Naming the encoding keeps libyaml from working it out from the start of the input.
        yaml_parser_set_encoding(&parser, YAML_UTF8_ENCODING);
        // The parser keeps the pointer and copies nothing up front, so the input has to outlive
        // it.
        yaml_parser_set_input_string(&parser,
                                     reinterpret_cast<const unsigned char*>(input->bytes.data()),
                                     input->bytes.size());
        std::size_t events = 0;
        yaml_event_t event;
        bool done = false;
        while (!done) {
            // Zero means failure. There is no event to free then, but the parser still owns its
            // buffers and must be deleted before returning.
            if (yaml_parser_parse(&parser, &event) == 0) {
                state.SkipWithError("parse error");
                yaml_parser_delete(&parser);
                return;
            }
            // The type has to be read first, since yaml_event_delete clears the event.
            done = event.type == YAML_STREAM_END_EVENT;
            yaml_event_delete(&event);
            // The stream end is counted too. "a: 1" gives 8 events: the start and end of stream,
            // document and mapping, and two scalars.
            ++events;
        }
        yaml_parser_delete(&parser);
        benchmark::DoNotOptimize(events);
    }
    Report(state, *input);
}

#if defined(KEL_BENCH_HAVE_YAMLCPP)
void YamlCppLoad(benchmark::State& state, const Input* input) {
    for (auto _ : state) {
        // YAML::Load throws on malformed input; the message ends up in the report and the
        // benchmark stops.
        try {
            YAML::Node node = YAML::Load(input->bytes);
            benchmark::DoNotOptimize(node.Type());
        } catch (const std::exception& error) {
            state.SkipWithError(error.what());
            return;
        }
    }
    Report(state, *input);
}
#endif

using Function = void (*)(benchmark::State&, const Input*);

// Builds names such as "Readers/json/file:tweets/ours", so a filter can pick a format, an input or
// a reader. The address of input is kept until the benchmark runs, so a temporary must not be
// passed.
void Register(const Input& input, const char* reader, Function function) {
    const char* format = input.format == Format::Json          ? "json"
                         : input.format == Format::MessagePack ? "msgpack"
                                                               : "yaml";
    const std::string name = std::string("Readers/") + format + "/" + input.name + "/" + reader;
    benchmark::RegisterBenchmark(name.c_str(), function, &input);
}

// The initializer runs the registration as a side effect of static initialization; the value
// itself carries no information.
const bool kRegistered = [] {
    // Static, because the registered benchmarks hold pointers to the elements long after this
    // lambda has returned. The vector is complete before the first address is taken and must not
    // grow afterwards, as that could move the elements.
    static std::vector<Input> inputs = [] {
        std::vector<Input> all = GeneratedInputs();
        for (Input& input : FileInputs()) {
            all.push_back(std::move(input));
        }
        return all;
    }();
    for (const Input& input : inputs) {
        // Readers are registered only for the format they read. With all optional libraries
        // present, JSON gets four, MessagePack two and YAML three, so one JSON file that converts
        // adds nine benchmarks.
        switch (input.format) {
            case Format::Json:
                Register(input, "ours", &OursText<ReadJsonText>);
                Register(input, "rapidjson_document", &RapidJsonDocument);
#if defined(KEL_BENCH_HAVE_NLOHMANN)
                Register(input, "nlohmann", &NlohmannJson);
#endif
#if defined(KEL_BENCH_HAVE_SIMDJSON)
                Register(input, "simdjson_dom", &SimdjsonDom);
#endif
                break;
            case Format::MessagePack:
                Register(input, "ours", &OursMessagePack);
#if defined(KEL_BENCH_HAVE_MSGPACK)
                Register(input, "msgpack_unpack", &MsgpackUnpack);
#endif
                break;
            case Format::Yaml:
                Register(input, "ours", &OursText<ReadYamlText>);
                Register(input, "libyaml_events", &LibyamlEvents);
#if defined(KEL_BENCH_HAVE_YAMLCPP)
                Register(input, "yamlcpp_load", &YamlCppLoad);
#endif
                break;
        }
    }
    return true;
}();

}  // namespace
