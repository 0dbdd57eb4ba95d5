// A plain document tree for the benchmarks' inputs, and the writers that turn
// it into JSON, MessagePack and YAML text, so that every format is measured on
// the same data. Benchmark data only: nothing here escapes or validates more
// than the generated and corpus documents need.
#pragma once

#include <rapidjson/document.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace Zarn::Bench {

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

void WriteJson(std::string& out, const Doc& doc);
void WriteMessagePack(std::string& out, const Doc& doc);
// Block style, with flow style for arrays of scalars (as people write them).
void WriteYaml(std::string& out, const Doc& doc, std::size_t indent = 0);

// A document read by RapidJSON, as the plain tree the writers take.
Doc FromRapidJson(const rapidjson::Value& value);

}  // namespace Zarn::Bench
