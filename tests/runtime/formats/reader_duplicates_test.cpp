// Repeated member names in objects small and large, for every reader: the
// tree holds each name once, in byte order, with the value the reader's own
// rules give (checked against a model that applies those rules).
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "runtime/formats/json_reader.h"
#include "runtime/formats/msgpack_reader.h"
#include "runtime/formats/yaml_reader.h"

namespace Zarn::Runtime {
namespace {

// One value in the neutral form that every encoder and the model share: the same pairs are turned
// into text or bytes for a reader and folded by Model into the expected result. `number` counts
// only for Number and `list` only for List; a default Item is a null.
struct Item {
    enum class Kind { Number, Null, List } kind = Kind::Null;
    std::int64_t number = 0;
    std::vector<std::int64_t> list;
};

Item Number(std::int64_t n) {
    return {Item::Kind::Number, n, {}};
}
Item Null() {
    return {};
}
Item List(std::vector<std::int64_t> items) {
    return {Item::Kind::List, 0, std::move(items)};
}

using Pairs = std::vector<std::pair<std::string, Item>>;

// `count` distinct names in a scrambled order, then again some of them with
// numbers, nulls and lists, early (while an object is still small) and late.
Pairs Document(int count) {
    // A vector rather than a map, because both the repeats and their order must reach the encoders
    // and the model intact.
    Pairs pairs;
    // Adding 1000 keeps the names at four digits, so byte order matches numeric order for the
    // counts used here.
    const auto name = [](int i) { return "k" + std::to_string(1000 + i); };
    for (int i = 0; i < count; ++i) {
        // Visits each index once only if `count` shares no factor with 7. With 12 the order starts
        // 0, 7, 2, 9, 4; a count of 14 would already repeat names in this loop.
        const int n = (i * 7) % count;
        pairs.emplace_back(name(n), Number(n));
        if (i == 4) {
            // Index 0 was written first, so this is a true repeat while only five names exist. It
            // needs a `count` of at least 5 to happen at all.
            pairs.emplace_back(name(0), Number(5000));
            pairs.emplace_back("list", List({1, 2, 3}));
            pairs.emplace_back("scalar", Number(7));
        }
    }
    for (int i = 0; i < count; i += 3) {
        // Even indexes get a new number, odd ones a null. Name 3 therefore stays 3 where nulls are
        // ignored and becomes null where they replace, while name 0 goes through 0, 5000 and 1000.
        pairs.emplace_back(name(i), i % 2 == 0 ? Number(i + 1000) : Null());
    }
    // Meets the earlier {1, 2, 3}: appending gives 1, 2, 3, 9, overwriting by position gives 9, 2,
    // 3.
    pairs.emplace_back("list", List({9}));
    // A list over the number 7 replaces it instead of merging. The null that follows then either
    // leaves {4, 5} or wipes it, depending on the reader.
    pairs.emplace_back("scalar", List({4, 5}));
    pairs.emplace_back("scalar", Null());
    return pairs;
}

enum class ListRule { Append, OverwriteByPosition };

struct Reader {
    const char* name;
    ValueResult (*read)(const Pairs& pairs);
    bool nullReplaces;
    ListRule lists;
};

// Writes names without escaping, so they must hold no quotes, backslashes or control characters.
std::string Json(const Pairs& pairs) {
    std::string text = "{";
    for (const auto& [key, item] : pairs) {
        // A length of 1 means only the opening brace is there, so the first member gets no comma.
        text += (text.size() == 1 ? "\"" : ",\"") + key + "\":";
        switch (item.kind) {
            case Item::Kind::Number:
                text += std::to_string(item.number);
                break;
            case Item::Kind::Null:
                text += "null";
                break;
            case Item::Kind::List:
                text += '[';
                for (std::size_t i = 0; i < item.list.size(); ++i) {
                    text += (i == 0 ? "" : ",") + std::to_string(item.list[i]);
                }
                text += ']';
                break;
        }
    }
    return text + "}";
}

std::vector<std::uint8_t> MessagePack(const Pairs& pairs) {
    // A map header with a 16-bit big-endian count. It counts pairs, repeats included, not distinct
    // names: 300 names make 406 pairs, written as 0x01 0x96.
    std::vector<std::uint8_t> bytes{0xDE, static_cast<std::uint8_t>(pairs.size() >> 8),
                                    static_cast<std::uint8_t>(pairs.size())};
    // Always the 16-bit unsigned form, so values must lie in 0 to 65535; 5000 becomes CD 13 88.
    // Anything outside would be cut to its low 16 bits.
    const auto number = [&bytes](std::int64_t n) {
        bytes.insert(bytes.end(),
                     {0xCD, static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)});
    };
    for (const auto& [key, item] : pairs) {
        // The length shares a byte with the type tag, which leaves five bits: names may be at most
        // 31 bytes long.
        bytes.push_back(static_cast<std::uint8_t>(0xA0 | key.size()));
        bytes.insert(bytes.end(), key.begin(), key.end());
        switch (item.kind) {
            case Item::Kind::Number:
                number(item.number);
                break;
            case Item::Kind::Null:
                bytes.push_back(0xC0);
                break;
            case Item::Kind::List:
                // The short array form keeps its length in four bits, so a list may hold at most
                // 15 items.
                bytes.push_back(static_cast<std::uint8_t>(0x90 | item.list.size()));
                for (std::int64_t n : item.list) {
                    number(n);
                }
                break;
        }
    }
    return bytes;
}

std::string Yaml(const Pairs& pairs) {
    std::string text;
    for (const auto& [key, item] : pairs) {
        text += key + ": ";
        switch (item.kind) {
            case Item::Kind::Number:
                text += std::to_string(item.number);
                break;
            case Item::Kind::Null:
                text += "~";
                break;
            case Item::Kind::List:
                text += '[';
                for (std::size_t i = 0; i < item.list.size(); ++i) {
                    text += (i == 0 ? "" : ", ") + std::to_string(item.list[i]);
                }
                text += ']';
                break;
        }
        text += '\n';
    }
    return text;
}

// The two rule fields tell Model what to expect from each reader. The lambdas capture nothing,
// which is what lets them convert to the plain function pointer in Reader.
const Reader kReaders[] = {
    {"json", [](const Pairs& pairs) { return ReadJson(Json(pairs)); }, false, ListRule::Append},
    {"msgpack",
     [](const Pairs& pairs) {
         const std::vector<std::uint8_t> bytes = MessagePack(pairs);
         return ReadMessagePack(bytes.data(), bytes.size(), nullptr);
     },
     false, ListRule::OverwriteByPosition},
    {"yaml", [](const Pairs& pairs) { return ReadYaml(Yaml(pairs)); }, true, ListRule::Append},
};

// Replays the pairs in document order, as the result depends on which value came first. The map's
// ordering of std::string is by byte, the same order the test demands of the tree.
std::map<std::string, Item> Model(const Reader& reader, const Pairs& pairs) {
    std::map<std::string, Item> model;
    for (const auto& [key, item] : pairs) {
        const auto found = model.find(key);
        if (found == model.end()) {
            // A first occurrence is stored as it is, even a null; the rules apply only from the
            // second one on.
            model[key] = item;
            continue;
        }
        Item& earlier = found->second;
        if (item.kind == Item::Kind::Null) {
            if (reader.nullReplaces) {
                earlier = item;
            }
        } else if (item.kind == Item::Kind::List && earlier.kind == Item::Kind::List) {
            for (std::size_t i = 0; i < item.list.size(); ++i) {
                if (reader.lists == ListRule::Append) {
                    earlier.list.push_back(item.list[i]);
                } else if (i < earlier.list.size()) {
                    // Items beyond the new list's length keep their old values, and the branch
                    // below adds those that run past the old end.
                    earlier.list[i] = item.list[i];
                } else {
                    earlier.list.push_back(item.list[i]);
                }
            }
        } else {
            earlier = item;
        }
    }
    return model;
}

// Accepts a number stored as either unsigned or signed, so the test doesn't depend on which kind a
// reader picks. Document writes no negative numbers, so -1 can't pass for an expected one.
std::int64_t NumberOf(const Value& value) {
    return value.Kind() == ValueKind::Unsigned ? static_cast<std::int64_t>(value.GetUnsigned())
                                               : value.GetSigned(-1);
}

struct DuplicateCase {
    const Reader* reader;
    int names;
};

class ReaderDuplicatesTest : public ::testing::TestWithParam<DuplicateCase> {};

TEST_P(ReaderDuplicatesTest, RepeatedNamesFollowTheReadersRules) {
    const Reader& reader = *GetParam().reader;
    const Pairs pairs = Document(GetParam().names);
    const std::map<std::string, Item> model = Model(reader, pairs);
    const ValueResult result = reader.read(pairs);
    ASSERT_TRUE(result.Ok()) << reader.name << ": " << result.ErrorText();
    const Value& tree = result.GetValue();
    // Repeats must have collapsed by now: 12 names produce 22 pairs but 14 members, the names plus
    // "list" and "scalar".
    ASSERT_EQ(tree.Size(), model.size()) << reader.name;
    auto expected = model.begin();
    for (const auto member : tree.Members()) {
        // Must abort rather than merely record a failure, since the next line dereferences the
        // iterator.
        ASSERT_NE(expected, model.end()) << reader.name;
        // Tree and model are walked in step, so this checks order as well as names. After one
        // mismatch the remaining comparisons would pair unrelated members, hence the assert.
        ASSERT_EQ(member.name, expected->first) << reader.name;
        const Item& item = expected->second;
        switch (item.kind) {
            case Item::Kind::Number:
                EXPECT_EQ(NumberOf(member.value), item.number)
                    << reader.name << ": " << member.name;
                break;
            case Item::Kind::Null:
                EXPECT_TRUE(member.value.IsEmpty()) << reader.name << ": " << member.name;
                break;
            case Item::Kind::List: {
                ASSERT_EQ(member.value.Kind(), ValueKind::Collection)
                    << reader.name << ": " << member.name;
                std::vector<std::int64_t> numbers;
                for (const Value& element : member.value.Elements()) {
                    numbers.push_back(NumberOf(element));
                }
                EXPECT_EQ(numbers, item.list) << reader.name << ": " << member.name;
                break;
            }
        }
        ++expected;
    }
    EXPECT_EQ(expected, model.end()) << reader.name;
}

std::vector<DuplicateCase> Cases() {
    std::vector<DuplicateCase> cases;
    // Has to bind by reference: each case keeps the address of the table entry, which outlives the
    // tests, whereas a loop copy would leave it dangling.
    for (const Reader& reader : kReaders) {
        // Small objects, and large ones filled out of order.
        for (int names : {12, 300}) {
            cases.push_back({&reader, names});
        }
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Readers, ReaderDuplicatesTest, ::testing::ValuesIn(Cases()),
                         [](const auto& info) {
                             // Gives names such as json_12. Test name suffixes must be unique and
                             // made of letters, digits and underscores, so reader names in the
                             // table have to follow that too.
                             return std::string(info.param.reader->name) + "_" +
                                    std::to_string(info.param.names);
                         });

}  // namespace
}  // namespace Zarn::Runtime
