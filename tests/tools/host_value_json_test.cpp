/*
 * Builds host values by hand, converts them to JSON and compares the text, then sends JSON the
 * other way through host values and back. Small builders make the scalar and string values, while
 * the container test fills in its own arrays and pointers. Those hand-made values point at
 * literals or locals and are never freed here; only what HostValueFromJson returns goes to
 * FreeHostValue.
 */
#include "tools/kel-host/plugins/host_value_json.h"

#include <cmath>
#include <cstring>
#include <limits>

#include <gtest/gtest.h>

namespace Zarn::KelHost {
namespace {

using Runtime::HostStructEntry;
using Runtime::HostValue;
using Runtime::HostValueKind;

// Zeroes the whole value before setting the kind, so a pointer or count that a test doesn't set
// reads as null or 0.
HostValue Make(HostValueKind kind) {
    HostValue value;
    std::memset(&value, 0, sizeof value);
    value.kind = kind;
    return value;
}

HostValue Float(double d) {
    HostValue v = Make(HostValueKind::Float);
    v.payload.floatValue = d;
    return v;
}

// Stores the pointer as given, without a copy. The length is passed separately so that a case can
// make it disagree with where the text ends.
HostValue Text(const char* text, std::uint32_t length, HostValueKind kind) {
    HostValue v = Make(kind);
    v.payload.string.text = text;
    v.payload.string.length = length;
    return v;
}

TEST(HostValueJson, ScalarsFollowTheMapping) {
    HostValue yes = Make(HostValueKind::Bool);
    yes.payload.boolean = 1;
    HostValue negative = Make(HostValueKind::Signed);
    negative.payload.signedValue = -5;
    HostValue huge = Make(HostValueKind::Unsigned);
    huge.payload.unsignedValue = std::numeric_limits<std::uint64_t>::max();
    static const std::uint8_t bytes[] = {0x00, 0xFF, 0x10, 'a'};
    HostValue blob = Make(HostValueKind::BlobBorrowed);
    blob.payload.blob.bytes = bytes;
    blob.payload.blob.count = 4;
    // A kind the converter has no mapping for must still give valid JSON, here null.
    HostValue unknown = Make(static_cast<HostValueKind>(42));

    // JSON has no spelling for NaN or the infinities, hence null. The blob's first three bytes 00
    // FF 10 become AP8Q, and the single byte left over becomes YQ==.
    const std::pair<HostValue, const char*> cases[] = {
        {Make(HostValueKind::Empty), "null"},
        {yes, "true"},
        {negative, "-5"},
        {huge, "18446744073709551615"},
        {Float(1.5), "1.5"},
        {Float(std::nan("")), "null"},
        {Float(std::numeric_limits<double>::infinity()), "null"},
        {Float(-std::numeric_limits<double>::infinity()), "null"},
        {Text("Eula", 4, HostValueKind::StringOwned), "\"Eula\""},
        {Text("a\"b", 3, HostValueKind::StringBorrowed), R"("a\"b")"},
        {Text("abc", 2, HostValueKind::StringOwned), "\"ab\""},   // the length bounds the text
        {Text("a\0bc", 4, HostValueKind::StringOwned), "\"a\""},  // and so does the NUL
        {Text(nullptr, 3, HostValueKind::StringOwned), "\"\""},
        {blob, "\"AP8QYQ==\""},
        {unknown, "null"},
    };
    for (const auto& [value, json] : cases) {
        EXPECT_EQ(HostValueToJson(value), json);
    }
}

TEST(HostValueJson, ContainersNestAndRepeatedNamesKeepTheLaterValue) {
    HostValue elements[2] = {Text("x", 1, HostValueKind::StringOwned), Float(2.0)};
    HostValue list = Make(HostValueKind::Collection);
    list.payload.collection.elements = elements;
    list.payload.collection.count = 2;
    HostStructEntry entries[3];
    std::memset(entries, 0, sizeof entries);
    entries[0].name = "list";
    entries[0].value = list;
    entries[1].name = "id";
    entries[1].value = Text("1", 1, HostValueKind::StringOwned);
    entries[2].name = "id";
    entries[2].value = Text("2", 1, HostValueKind::StringOwned);
    HostValue object = Make(HostValueKind::Structure);
    object.payload.structure.entries = entries;
    object.payload.structure.count = 3;
    EXPECT_EQ(HostValueToJson(object), R"({"list":["x",2.0],"id":"2"})");

    // Make left the elements pointer null, so the count of 5 must not be trusted by itself.
    HostValue broken = Make(HostValueKind::Collection);
    broken.payload.collection.count = 5;  // no array: nothing to read
    EXPECT_EQ(HostValueToJson(broken), "[]");
}

TEST(HostValueJson, JsonRoundTripsThroughHostValues) {
    const char* texts[] = {
        "null",
        "true",
        "-7",
        "18446744073709551615",
        "0.25",
        "\"tx\\u00e9t\"",
        "[]",
        "{}",
        R"({"licensesAgreedTo":{"0123456789ABCDEF0123456789ABCDEF":null},"n":[1,[2,{"a":false}]]})",
    };
    for (const char* text : texts) {
        rapidjson::Document doc;
        doc.Parse(text);
        ASSERT_FALSE(doc.HasParseError()) << text;
        HostValue value = HostValueFromJson(doc);
        rapidjson::Document back;
        HostValueToDom(value, back, back.GetAllocator());
        EXPECT_TRUE(back == doc) << text << " came back as " << HostValueToJson(value);
        // Must follow the comparison, whose failure message still reads the value.
        FreeHostValue(value);
        EXPECT_EQ(value.kind, HostValueKind::Empty);
    }
}

TEST(HostValueJson, Base64CoversEveryTailLength) {
    const std::uint8_t data[] = {'f', 'o', 'o', 'b', 'a', 'r'};
    const char* expected[] = {"", "Zg==", "Zm8=", "Zm9v", "Zm9vYg==", "Zm9vYmE=", "Zm9vYmFy"};
    // Lengths 0 to 6 meet each remainder of three twice: one byte over ends in two equals signs,
    // two bytes over in one, none over in no padding.
    for (std::size_t n = 0; n <= 6; ++n) {
        EXPECT_EQ(Base64Encode(data, n), expected[n]) << n;
    }
}

}  // namespace
}  // namespace Zarn::KelHost
