// One reader on one input, for instruction counts (scripts/bench-instructions
// runs it under callgrind):
//
//   kel_read_once READER INPUT [TIMES]
//
// READER is json-ours, json-rapidjson, msgpack-ours, msgpack-unpack, yaml-ours
// or yaml-libyaml (the peers of the readers benchmark); INPUT is a JSON file
// or the name of a generated input (tweets, coordinates, request). The input
// is written in the reader's format first and parsed once to warm up (the
// page pool's reservations, the heap's first pages), so that what is counted
// is a parse as the benchmark repeats it; then kel_measured_reads parses it
// TIMES times (default 3), each tree dropped before the next. Only that
// function is to be collected (--toggle-collect=kel_measured_reads). Prints
// "input_bytes=N times=T" for the script to divide by.
#include <yaml.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <rapidjson/document.h>

#if defined(KEL_BENCH_HAVE_MSGPACK)
#include <msgpack.hpp>
#endif

#include "bench_doc.h"
#include "generated_docs.h"
#include "runtime/formats/json_reader.h"
#include "runtime/formats/msgpack_reader.h"
#include "runtime/formats/yaml_reader.h"

namespace {

using namespace Zarn::Runtime;
using namespace Zarn::Bench;

enum class Format { Json, MessagePack, Yaml };

// Each answers whether the input parsed; the tree is dropped on return.
using ReadFunction = bool (*)(const std::string& bytes);

bool OursJson(const std::string& bytes) {
    return ReadJson(bytes).Ok();
}

bool RapidJsonDocument(const std::string& bytes) {
    rapidjson::Document document;
    document.Parse(bytes.c_str());
    return !document.HasParseError();
}

bool OursMessagePack(const std::string& bytes) {
    std::size_t consumed = 0;
    return ReadMessagePack(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(),
                           &consumed)
        .Ok();
}

#if defined(KEL_BENCH_HAVE_MSGPACK)
bool MsgpackUnpack(const std::string& bytes) {
    try {
        const msgpack::object_handle handle = msgpack::unpack(bytes.data(), bytes.size());
        return true;
    } catch (const std::exception&) {
        return false;
    }
}
#endif

bool OursYaml(const std::string& bytes) {
    return ReadYaml(bytes).Ok();
}

// The event parser alone, building nothing, as in the readers benchmark.
bool LibyamlEvents(const std::string& bytes) {
    yaml_parser_t parser;
    yaml_parser_initialize(&parser);
    yaml_parser_set_encoding(&parser, YAML_UTF8_ENCODING);
    yaml_parser_set_input_string(&parser, reinterpret_cast<const unsigned char*>(bytes.data()),
                                 bytes.size());
    bool ok = true;
    bool done = false;
    while (ok && !done) {
        yaml_event_t event;
        ok = yaml_parser_parse(&parser, &event) != 0;
        if (ok) {
            done = event.type == YAML_STREAM_END_EVENT;
            yaml_event_delete(&event);
        }
    }
    yaml_parser_delete(&parser);
    return ok;
}

struct Reader {
    const char* name;
    Format format;
    ReadFunction read;
};

const Reader kReaders[] = {
    {"json-ours", Format::Json, &OursJson},
    {"json-rapidjson", Format::Json, &RapidJsonDocument},
    {"msgpack-ours", Format::MessagePack, &OursMessagePack},
#if defined(KEL_BENCH_HAVE_MSGPACK)
    {"msgpack-unpack", Format::MessagePack, &MsgpackUnpack},
#endif
    {"yaml-ours", Format::Yaml, &OursYaml},
    {"yaml-libyaml", Format::Yaml, &LibyamlEvents},
};

// A file's JSON is measured as it lies, as the benchmark measures it; the
// other formats, and a generated input's JSON, are written from its tree.
bool LoadDoc(const std::string& input, Doc& doc, std::string& json) {
    for (auto& [name, generated] : GeneratedDocs()) {
        if (name == input) {
            doc = std::move(generated);
            WriteJson(json, doc);
            return true;
        }
    }
    std::ifstream in(input, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "kel_read_once: %s is neither a generated input nor a readable file\n",
                     input.c_str());
        return false;
    }
    std::stringstream text;
    text << in.rdbuf();
    rapidjson::Document document;
    document.Parse(text.str().c_str());
    if (document.HasParseError()) {
        std::fprintf(stderr, "kel_read_once: %s is not JSON\n", input.c_str());
        return false;
    }
    doc = FromRapidJson(document);
    json = text.str();
    return true;
}

}  // namespace

// Kept out of line and unmangled so that callgrind can be told to count
// exactly this: the parses and the drops of their trees.
extern "C" __attribute__((noinline)) int kel_measured_reads(ReadFunction read,
                                                            const std::string* bytes, int times) {
    int failures = 0;
    for (int i = 0; i < times; ++i) {
        failures += read(*bytes) ? 0 : 1;
    }
    return failures;
}

int main(int argc, char** argv) {
    if (argc < 3 || argc > 4) {
        std::fprintf(stderr, "usage: kel_read_once READER INPUT [TIMES]\n");
        return 2;
    }
    const std::string readerName = argv[1];
    const Reader* reader = nullptr;
    for (const Reader& candidate : kReaders) {
        if (readerName == candidate.name) {
            reader = &candidate;
        }
    }
    if (reader == nullptr) {
        std::fprintf(stderr, "kel_read_once: unknown reader %s; one of:", argv[1]);
        for (const Reader& candidate : kReaders) {
            std::fprintf(stderr, " %s", candidate.name);
        }
        std::fprintf(stderr, "\n");
        return 2;
    }
    const int times = argc == 4 ? std::atoi(argv[3]) : 3;
    if (times < 1) {
        std::fprintf(stderr, "kel_read_once: TIMES must be at least 1\n");
        return 2;
    }
    Doc doc;
    std::string bytes;
    if (!LoadDoc(argv[2], doc, bytes)) {
        return 1;
    }
    switch (reader->format) {
        case Format::Json:
            break;
        case Format::MessagePack:
            bytes.clear();
            WriteMessagePack(bytes, doc);
            break;
        case Format::Yaml:
            bytes.clear();
            WriteYaml(bytes, doc);
            break;
    }
    if (!reader->read(bytes)) {
        std::fprintf(stderr, "kel_read_once: %s did not parse %s\n", reader->name, argv[2]);
        return 1;
    }
    if (kel_measured_reads(reader->read, &bytes, times) != 0) {
        std::fprintf(stderr, "kel_read_once: %s failed on %s\n", reader->name, argv[2]);
        return 1;
    }
    std::printf("input_bytes=%zu times=%d\n", bytes.size(), times);
    return 0;
}
