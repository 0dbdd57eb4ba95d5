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

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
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

#include "runtime/abi/memory_stats.h"
#include "runtime/binding/page_pool.h"
#include "runtime/formats/json_reader.h"
#include "runtime/formats/msgpack_reader.h"
#include "runtime/formats/yaml_reader.h"
#include "runtime/memory/allocator.h"

namespace {

using namespace Zarn::Runtime;

// A plain document tree from which every format's text is written.
struct Doc {
    enum class Type { Null, Bool, Int, UInt, Double, String, Array, Object } type = Type::Null;
    bool b = false;
    std::int64_t i = 0;
    std::uint64_t u = 0;
    double d = 0;
    std::string s;
    std::vector<Doc> items;
    std::vector<std::pair<std::string, Doc>> members;

    static Doc Null() { return Doc{}; }
    static Doc Bool(bool v) {
        Doc n;
        n.type = Type::Bool;
        n.b = v;
        return n;
    }
    static Doc Int(std::int64_t v) {
        Doc n;
        n.type = Type::Int;
        n.i = v;
        return n;
    }
    static Doc UInt(std::uint64_t v) {
        Doc n;
        n.type = Type::UInt;
        n.u = v;
        return n;
    }
    static Doc Double(double v) {
        Doc n;
        n.type = Type::Double;
        n.d = v;
        return n;
    }
    static Doc String(std::string v) {
        Doc n;
        n.type = Type::String;
        n.s = std::move(v);
        return n;
    }
    static Doc Array() {
        Doc n;
        n.type = Type::Array;
        return n;
    }
    static Doc Object() {
        Doc n;
        n.type = Type::Object;
        return n;
    }
    Doc& Add(Doc v) {
        items.push_back(std::move(v));
        return *this;
    }
    Doc& Set(std::string k, Doc v) {
        members.emplace_back(std::move(k), std::move(v));
        return *this;
    }
};

class Random {
public:
    explicit Random(std::uint64_t seed) : state_(seed) {}
    std::uint64_t Next() {
        state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
        return state_ >> 33;
    }
    std::uint64_t Below(std::uint64_t n) { return Next() % n; }
    double Unit() { return static_cast<double>(Next() & 0xFFFFFF) / 16777216.0; }

private:
    std::uint64_t state_;
};

std::string Words(Random& random, std::size_t count) {
    static const char* const kWords[] = {"game",
                                         "patch",
                                         "ranked",
                                         "queue",
                                         "lane",
                                         "jungle",
                                         "support",
                                         "carry",
                                         "dragon",
                                         "baron",
                                         "tower",
                                         "minion",
                                         "ward",
                                         "vision",
                                         "gank",
                                         "team",
                                         "fight",
                                         "win",
                                         "lose",
                                         "caf\xC3\xA9",
                                         "na\xC3\xAFve",
                                         "\xE2\x9C\x93",
                                         "\xF0\x9F\x8E\xAE",
                                         "say \"gg\"",
                                         "back\\slash",
                                         "tab\there",
                                         "line\nbreak"};
    std::string text;
    for (std::size_t i = 0; i < count; ++i) {
        if (i != 0) {
            text += ' ';
        }
        text += kWords[random.Below(sizeof kWords / sizeof kWords[0])];
    }
    return text;
}

Doc MakeUser(Random& random, std::uint64_t id) {
    Doc user = Doc::Object();
    user.Set("id", Doc::UInt(id))
        .Set("id_str", Doc::String(std::to_string(id)))
        .Set("name", Doc::String(Words(random, 2)))
        .Set("screen_name", Doc::String("player_" + std::to_string(random.Below(100000))))
        .Set("location", random.Below(3) == 0 ? Doc::Null() : Doc::String(Words(random, 1)))
        .Set("description", Doc::String(Words(random, 8 + random.Below(8))))
        .Set("followers_count", Doc::UInt(random.Below(1000000)))
        .Set("friends_count", Doc::UInt(random.Below(5000)))
        .Set("verified", Doc::Bool(random.Below(10) == 0))
        .Set("utc_offset", Doc::Int(static_cast<std::int64_t>(random.Below(24)) * 3600 - 43200))
        .Set("profile_background_color", Doc::String("C0DEED"))
        .Set("created_at", Doc::String("Sat Aug 23 09:14:" + std::to_string(10 + random.Below(50)) +
                                       " +0000 2014"));
    return user;
}

Doc MakeTweet(Random& random, std::uint64_t id) {
    Doc hashtags = Doc::Array();
    for (std::uint64_t i = 0, n = random.Below(4); i < n; ++i) {
        Doc indices = Doc::Array();
        const std::uint64_t start = random.Below(100);
        indices.Add(Doc::UInt(start)).Add(Doc::UInt(start + 1 + random.Below(12)));
        Doc tag = Doc::Object();
        tag.Set("text", Doc::String(Words(random, 1))).Set("indices", std::move(indices));
        hashtags.Add(std::move(tag));
    }
    Doc entities = Doc::Object();
    entities.Set("hashtags", std::move(hashtags))
        .Set("urls", Doc::Array())
        .Set("user_mentions", Doc::Array());
    Doc metadata = Doc::Object();
    metadata.Set("result_type", Doc::String("recent")).Set("iso_language_code", Doc::String("en"));
    Doc tweet = Doc::Object();
    tweet.Set("metadata", std::move(metadata))
        .Set("created_at", Doc::String("Sun Aug 31 00:29:15 +0000 2014"))
        .Set("id", Doc::UInt(id))
        .Set("id_str", Doc::String(std::to_string(id)))
        .Set("text", Doc::String(Words(random, 10 + random.Below(14))))
        .Set("source",
             Doc::String("<a href=\"https://example.org/client\" rel=\"nofollow\">client</a>"))
        .Set("truncated", Doc::Bool(false))
        .Set("in_reply_to_status_id", random.Below(4) == 0 ? Doc::UInt(id - 17) : Doc::Null())
        .Set("user", MakeUser(random, 1000000 + random.Below(1000000000)))
        .Set("geo", Doc::Null())
        .Set("retweet_count", Doc::UInt(random.Below(500)))
        .Set("favorite_count", Doc::UInt(random.Below(500)))
        .Set("score", Doc::Double(random.Unit() * 100.0))
        .Set("delta", Doc::Int(-static_cast<std::int64_t>(random.Below(1000))))
        .Set("entities", std::move(entities))
        .Set("favorited", Doc::Bool(random.Below(2) == 0))
        .Set("lang", Doc::String("en"));
    return tweet;
}

Doc MakeTweets(std::size_t count) {
    Random random(20140831);
    Doc statuses = Doc::Array();
    for (std::size_t i = 0; i < count; ++i) {
        statuses.Add(MakeTweet(random, 505874924095815681ULL + i * 7919));
    }
    Doc search = Doc::Object();
    search.Set("completed_in", Doc::Double(0.087))
        .Set("max_id", Doc::UInt(505874924095815681ULL))
        .Set("query", Doc::String("%E4%B8%80"))
        .Set("count", Doc::UInt(count));
    Doc root = Doc::Object();
    root.Set("statuses", std::move(statuses)).Set("search_metadata", std::move(search));
    return root;
}

Doc MakeCoordinates(std::size_t polygons, std::size_t points) {
    Random random(1867);
    Doc features = Doc::Array();
    for (std::size_t p = 0; p < polygons; ++p) {
        Doc ring = Doc::Array();
        double lon = -141.0 + random.Unit() * 90.0;
        double lat = 41.0 + random.Unit() * 40.0;
        for (std::size_t i = 0; i < points; ++i) {
            lon += (random.Unit() - 0.5) * 0.01;
            lat += (random.Unit() - 0.5) * 0.01;
            Doc pair = Doc::Array();
            pair.Add(Doc::Double(lon)).Add(Doc::Double(lat));
            ring.Add(std::move(pair));
        }
        Doc rings = Doc::Array();
        rings.Add(std::move(ring));
        Doc geometry = Doc::Object();
        geometry.Set("type", Doc::String("Polygon")).Set("coordinates", std::move(rings));
        Doc feature = Doc::Object();
        feature.Set("type", Doc::String("Feature")).Set("geometry", std::move(geometry));
        features.Add(std::move(feature));
    }
    Doc root = Doc::Object();
    root.Set("type", Doc::String("FeatureCollection")).Set("features", std::move(features));
    return root;
}

Doc MakeRequest() {
    Doc root = Doc::Object();
    Doc agreements = Doc::Array();
    const char* const kHashes[] = {"9e107d9d372bb6826bd81d3542a419d6",
                                   "e4d909c290d0fb1ca068ffaddf22cbd0"};
    for (int i = 0; i < 2; ++i) {
        Doc agreement = Doc::Object();
        agreement.Set("id", Doc::UInt(static_cast<std::uint64_t>(i + 1)))
            .Set("licenseType", Doc::String(i == 0 ? "EULA" : "TOU"))
            .Set("hash", Doc::String(kHashes[i]))
            .Set("accepted", Doc::Bool(i == 0));
        agreements.Add(std::move(agreement));
    }
    root.Set("region", Doc::String("EUW"))
        .Set("locale", Doc::String("en_GB"))
        .Set("requestId", Doc::UInt(4242424242ULL))
        .Set("retry", Doc::Int(-1))
        .Set("agreements", std::move(agreements))
        .Set("note", Doc::String("Player said \"ok\"\n"));
    return root;
}

// ---- Writers (benchmark data only).

void AppendQuoted(std::string& out, const std::string& text) {
    out += '"';
    for (const char c : text) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (static_cast<unsigned char>(c) < 0x20) {
                    // Valid in JSON and in a double-quoted YAML scalar alike.
                    char escape[8];
                    std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(c));
                    out += escape;
                } else {
                    out += c;
                }
        }
    }
    out += '"';
}

std::string Number(const Doc& doc) {
    char buffer[40];
    switch (doc.type) {
        case Doc::Type::Int:
            std::snprintf(buffer, sizeof buffer, "%lld", static_cast<long long>(doc.i));
            break;
        case Doc::Type::UInt:
            std::snprintf(buffer, sizeof buffer, "%llu", static_cast<unsigned long long>(doc.u));
            break;
        default:
            std::snprintf(buffer, sizeof buffer, "%.17g", doc.d);
            break;
    }
    std::string text = buffer;
    if (doc.type == Doc::Type::Double && text.find_first_of(".e") == std::string::npos) {
        text += ".0";
    }
    return text;
}

void WriteJson(std::string& out, const Doc& doc) {
    switch (doc.type) {
        case Doc::Type::Null:
            out += "null";
            break;
        case Doc::Type::Bool:
            out += doc.b ? "true" : "false";
            break;
        case Doc::Type::Int:
        case Doc::Type::UInt:
        case Doc::Type::Double:
            out += Number(doc);
            break;
        case Doc::Type::String:
            AppendQuoted(out, doc.s);
            break;
        case Doc::Type::Array:
            out += '[';
            for (std::size_t i = 0; i < doc.items.size(); ++i) {
                out += i == 0 ? "" : ",";
                WriteJson(out, doc.items[i]);
            }
            out += ']';
            break;
        case Doc::Type::Object:
            out += '{';
            for (std::size_t i = 0; i < doc.members.size(); ++i) {
                out += i == 0 ? "" : ",";
                AppendQuoted(out, doc.members[i].first);
                out += ':';
                WriteJson(out, doc.members[i].second);
            }
            out += '}';
            break;
    }
}

void PackHeader(std::string& out, std::uint8_t fix, std::uint8_t fixLimit, std::uint8_t b16,
                std::size_t n) {
    if (n < fixLimit) {
        out += static_cast<char>(fix | n);
    } else if (n < 65536) {
        out += static_cast<char>(b16);
        out += static_cast<char>(n >> 8);
        out += static_cast<char>(n);
    } else {
        out += static_cast<char>(b16 + 1);
        for (int shift = 24; shift >= 0; shift -= 8) {
            out += static_cast<char>(n >> shift);
        }
    }
}

void PackBig(std::string& out, std::uint8_t type, std::uint64_t bits) {
    out += static_cast<char>(type);
    for (int shift = 56; shift >= 0; shift -= 8) {
        out += static_cast<char>(bits >> shift);
    }
}

void PackString(std::string& out, const std::string& text) {
    if (text.size() < 32) {
        out += static_cast<char>(0xA0 | text.size());
    } else if (text.size() < 256) {
        out += static_cast<char>(0xD9);
        out += static_cast<char>(text.size());
    } else {
        PackHeader(out, 0, 0, 0xDA, text.size());
    }
    out += text;
}

void WriteMessagePack(std::string& out, const Doc& doc) {
    switch (doc.type) {
        case Doc::Type::Null:
            out += static_cast<char>(0xC0);
            break;
        case Doc::Type::Bool:
            out += static_cast<char>(doc.b ? 0xC3 : 0xC2);
            break;
        case Doc::Type::Int:
            if (doc.i >= -32 && doc.i < 0) {
                out += static_cast<char>(doc.i);
            } else {
                PackBig(out, 0xD3, static_cast<std::uint64_t>(doc.i));
            }
            break;
        case Doc::Type::UInt:
            if (doc.u < 128) {
                out += static_cast<char>(doc.u);
            } else if (doc.u < 65536) {
                out += static_cast<char>(0xCD);
                out += static_cast<char>(doc.u >> 8);
                out += static_cast<char>(doc.u);
            } else {
                PackBig(out, 0xCF, doc.u);
            }
            break;
        case Doc::Type::Double: {
            std::uint64_t bits = 0;
            std::memcpy(&bits, &doc.d, 8);
            PackBig(out, 0xCB, bits);
            break;
        }
        case Doc::Type::String:
            PackString(out, doc.s);
            break;
        case Doc::Type::Array:
            PackHeader(out, 0x90, 16, 0xDC, doc.items.size());
            for (const Doc& item : doc.items) {
                WriteMessagePack(out, item);
            }
            break;
        case Doc::Type::Object:
            PackHeader(out, 0x80, 16, 0xDE, doc.members.size());
            for (const auto& [key, value] : doc.members) {
                PackString(out, key);
                WriteMessagePack(out, value);
            }
            break;
    }
}

// Block style, with flow style for arrays of scalars (as people write them).
void WriteYaml(std::string& out, const Doc& doc, std::size_t indent);

bool IsScalar(const Doc& doc) {
    return doc.type != Doc::Type::Array && doc.type != Doc::Type::Object;
}

void WriteYamlScalar(std::string& out, const Doc& doc) {
    switch (doc.type) {
        case Doc::Type::Null:
            out += "null";
            break;
        case Doc::Type::Bool:
            out += doc.b ? "true" : "false";
            break;
        case Doc::Type::String:
            AppendQuoted(out, doc.s);
            break;
        default:
            out += Number(doc);
            break;
    }
}

void WriteYamlValue(std::string& out, const Doc& doc, std::size_t indent) {
    if (IsScalar(doc)) {
        out += ' ';
        WriteYamlScalar(out, doc);
        out += '\n';
    } else if (doc.type == Doc::Type::Array && (doc.items.empty() || IsScalar(doc.items.front()))) {
        out += " [";
        for (std::size_t i = 0; i < doc.items.size(); ++i) {
            out += i == 0 ? "" : ", ";
            WriteYamlScalar(out, doc.items[i]);
        }
        out += "]\n";
    } else if (doc.type == Doc::Type::Object && doc.members.empty()) {
        out += " {}\n";
    } else {
        out += '\n';
        WriteYaml(out, doc, indent + 2);
    }
}

// Keys of identifier characters plain, others quoted.
void WriteYamlKey(std::string& out, const std::string& key) {
    const bool plain = !key.empty() && std::all_of(key.begin(), key.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '_';
    });
    if (plain) {
        out += key;
    } else {
        AppendQuoted(out, key);
    }
}

void WriteYaml(std::string& out, const Doc& doc, std::size_t indent) {
    const std::string pad(indent, ' ');
    if (doc.type == Doc::Type::Object) {
        for (const auto& [key, value] : doc.members) {
            out += pad;
            WriteYamlKey(out, key);
            out += ':';
            WriteYamlValue(out, value, indent);
        }
    } else if (doc.type == Doc::Type::Array) {
        for (const Doc& item : doc.items) {
            out += pad + '-';
            WriteYamlValue(out, item, indent);
        }
    } else {
        WriteYamlScalar(out, doc);
        out += '\n';
    }
}

// ---- Inputs.

enum class Format { Json, MessagePack, Yaml };

struct Input {
    std::string name;
    Format format;
    std::string bytes;
};

std::vector<Input> GeneratedInputs() {
    std::vector<Input> inputs;
    const std::pair<const char*, Doc> docs[] = {{"tweets", MakeTweets(500)},
                                                {"coordinates", MakeCoordinates(40, 1250)},
                                                {"request", MakeRequest()}};
    for (const auto& [name, doc] : docs) {
        Input json{std::string(name), Format::Json, {}};
        WriteJson(json.bytes, doc);
        Input pack{std::string(name), Format::MessagePack, {}};
        WriteMessagePack(pack.bytes, doc);
        Input yaml{std::string(name), Format::Yaml, {}};
        WriteYaml(yaml.bytes, doc, 0);
        inputs.push_back(std::move(json));
        inputs.push_back(std::move(pack));
        inputs.push_back(std::move(yaml));
    }
    return inputs;
}

// A document read by RapidJSON, as the plain tree the writers take.
Doc FromRapidJson(const rapidjson::Value& value) {
    switch (value.GetType()) {
        case rapidjson::kNullType:
            return Doc::Null();
        case rapidjson::kFalseType:
            return Doc::Bool(false);
        case rapidjson::kTrueType:
            return Doc::Bool(true);
        case rapidjson::kStringType:
            return Doc::String(std::string(value.GetString(), value.GetStringLength()));
        case rapidjson::kNumberType:
            if (value.IsUint64()) {
                return Doc::UInt(value.GetUint64());
            }
            if (value.IsInt64()) {
                return Doc::Int(value.GetInt64());
            }
            return Doc::Double(value.GetDouble());
        case rapidjson::kArrayType: {
            Doc array = Doc::Array();
            for (const rapidjson::Value& item : value.GetArray()) {
                array.Add(FromRapidJson(item));
            }
            return array;
        }
        case rapidjson::kObjectType: {
            Doc object = Doc::Object();
            for (const auto& member : value.GetObject()) {
                object.Set(std::string(member.name.GetString(), member.name.GetStringLength()),
                           FromRapidJson(member.value));
            }
            return object;
        }
    }
    return Doc::Null();
}

std::vector<Input> FileInputs() {
    std::vector<Input> inputs;
    const char* list = std::getenv("BENCH_INPUTS");
    if (list == nullptr) {
        return inputs;
    }
    std::string path;
    std::stringstream stream(list);
    while (std::getline(stream, path, ':')) {
        std::stringstream parts(path);
        std::string file;
        while (std::getline(parts, file, ',')) {
            if (file.empty()) {
                continue;
            }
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
            std::ifstream in(file, std::ios::binary);
            if (!in) {
                std::fprintf(stderr, "BENCH_INPUTS: cannot read %s, skipped\n", file.c_str());
                continue;
            }
            std::stringstream bytes;
            bytes << in.rdbuf();
            const std::size_t slash = file.rfind('/');
            const std::string base = slash == std::string::npos ? file : file.substr(slash + 1);
            // Named without the extension, so that the same data in another
            // format pairs with it in the report.
            const std::string name = "file:" + base.substr(0, base.rfind('.'));
            inputs.push_back(Input{name, format, bytes.str()});
            if (format != Format::Json) {
                continue;
            }
            rapidjson::Document document;
            document.Parse(inputs.back().bytes.c_str());
            if (document.HasParseError()) {
                std::fprintf(stderr, "BENCH_INPUTS: %s is not JSON, not converted\n", file.c_str());
                continue;
            }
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
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(input.bytes.size()));
    state.counters["input_bytes"] = static_cast<double>(input.bytes.size());
}

// Pages and 64 KiB reservations our readers' trees take per parse.
class PageCount {
public:
    PageCount() : before_(PagePool::Instance().Stats()) {}
    void Report(benchmark::State& state) const {
        const PagePoolStats after = PagePool::Instance().Stats();
        const auto iterations = static_cast<double>(state.iterations());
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
    PluginMemoryStats before{};
    ReadMemoryStats(&before);
    const std::uint64_t pagesBefore = PagePool::Instance().Stats().pagesOutstanding;
    const ValueResult result = parse();
    PluginMemoryStats after{};
    ReadMemoryStats(&after);
    const std::uint64_t pages = PagePool::Instance().Stats().pagesOutstanding - pagesBefore;
    const double heap = static_cast<double>(after.bytesAllocated - after.bytesFreed) -
                        static_cast<double>(before.bytesAllocated - before.bytesFreed);
    const double bytes = heap + static_cast<double>(pages * kValuePageSize);
    state.counters["tree_bytes"] = bytes;
    state.counters["tree_bytes_per_input_byte"] = bytes / static_cast<double>(input.bytes.size());
    benchmark::DoNotOptimize(result.GetValue().Kind());
}

// Our text readers, which take the whole input as one string.
ValueResult ReadJsonText(const std::string& text) {
    return ReadJson(text);
}
ValueResult ReadYamlText(const std::string& text) {
    return ReadYaml(text);
}

template <ValueResult (*Read)(const std::string&)>
void OursText(benchmark::State& state, const Input* input) {
    const PageCount pages;
    for (auto _ : state) {
        ValueResult result = Read(input->bytes);
        if (!result.Ok()) {
            state.SkipWithError(std::string(result.ErrorText()).c_str());
            return;
        }
        benchmark::DoNotOptimize(result.GetValue().Kind());
    }
    Report(state, *input);
    pages.Report(state);
    ReportTreeBytes(state, *input, [input] { return Read(input->bytes); });
}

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
    document.Parse(input->bytes.c_str());
    const auto bytes = static_cast<double>(document.GetAllocator().Capacity());
    state.counters["tree_bytes"] = bytes;
    state.counters["tree_bytes_per_input_byte"] = bytes / static_cast<double>(input->bytes.size());
}

#if defined(KEL_BENCH_HAVE_NLOHMANN)
void NlohmannJson(benchmark::State& state, const Input* input) {
    for (auto _ : state) {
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
    simdjson::dom::parser parser;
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
    pages.Report(state);
    ReportTreeBytes(state, *input,
                    [data, input] { return ReadMessagePack(data, input->bytes.size(), nullptr); });
}

#if defined(KEL_BENCH_HAVE_MSGPACK)
void MsgpackUnpack(benchmark::State& state, const Input* input) {
    for (auto _ : state) {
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
        yaml_parser_set_encoding(&parser, YAML_UTF8_ENCODING);
        yaml_parser_set_input_string(&parser,
                                     reinterpret_cast<const unsigned char*>(input->bytes.data()),
                                     input->bytes.size());
        std::size_t events = 0;
        yaml_event_t event;
        bool done = false;
        while (!done) {
            if (yaml_parser_parse(&parser, &event) == 0) {
                state.SkipWithError("parse error");
                yaml_parser_delete(&parser);
                return;
            }
            done = event.type == YAML_STREAM_END_EVENT;
            yaml_event_delete(&event);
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

void Register(const Input& input, const char* reader, Function function) {
    const char* format = input.format == Format::Json          ? "json"
                         : input.format == Format::MessagePack ? "msgpack"
                                                               : "yaml";
    const std::string name = std::string("Readers/") + format + "/" + input.name + "/" + reader;
    benchmark::RegisterBenchmark(name.c_str(), function, &input);
}

const bool kRegistered = [] {
    static std::vector<Input> inputs = [] {
        std::vector<Input> all = GeneratedInputs();
        for (Input& input : FileInputs()) {
            all.push_back(std::move(input));
        }
        return all;
    }();
    for (const Input& input : inputs) {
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
