// Every main operation of the value model and the readers, run with each of
// its allocations failing in turn, once and from then on: each run ends in
// success or in the operation's stated failure (a failed result reading
// "out of memory", std::bad_alloc from a copy, a host record that releases
// cleanly), never in a crash or std::terminate, and gives back every block.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "runtime/abi/host_request.h"
#include "runtime/abi/host_response.h"
#include "runtime/abi/host_value.h"
#include "runtime/abi/memory_stats.h"
#include "runtime/binding/host_value_conversion.h"
#include "runtime/binding/type_id.h"
#include "runtime/binding/value.h"
#include "runtime/binding/value_arena.h"
#include "runtime/formats/json_reader.h"
#include "runtime/formats/msgpack_reader.h"
#include "runtime/formats/yaml_reader.h"
#include "runtime/memory/allocation_failure.h"
#include "runtime/memory/allocator.h"
#include "runtime/rest/host_request_handler.h"
#include "runtime/rest/response_writer.h"
#include "support/allocation_sweep.h"
#include "support/unaligned.h"
#include "tests/runtime/rest/test_routes.h"
#include "tests/support/same_tree.h"

namespace Zarn::Runtime {
namespace {

using TestSupport::SweepAllocations;
using TestSupport::SweepFigures;

// Aggregate initialisation matches these four lambdas by position, so their order is fixed: arm,
// disarm, read the count of failures, read the memory figures. The tests hand this one switch to
// each sweep, which steers the failing allocation through it.
const TestSupport::AllocationSwitch kSwitch = {
    [](std::uint64_t n, bool fromThenOn) {
        // The sweep's flag picks between two kinds of shortage. With Once a single allocation
        // fails and the clean-up after it can have memory again; with FromThenOn the error path
        // itself has to manage without any.
        ArmAllocationFailure(n,
                             fromThenOn ? AllocationFailure::FromThenOn : AllocationFailure::Once);
    },
    [] { return DisarmAllocationFailure(); },
    [] { return CountedAllocationFailures(); },
    [] {
        PluginMemoryStats stats{};
        ReadMemoryStats(&stats);
        return stats;
    },
};

// It has static storage, so the address given to SetEnum stays valid for as long as a tree or a
// copy of it can hold it.
constexpr TypeId kSomeEnum{0x5EEDu};
// Longer than any inline room; short enough for one MessagePack str 8.
const std::string kLongText(200, 'x');

// Every kind, interned texts shared and not, blocks outside the pools, and
// a chain deeper than a walk's inline room.
void FillMixedTree(Value& root) {
    // Multiples of three take the long text, so 8 of the 24 members (key0, key3 up to key21)
    // repeat one 200-character text and the other 16 repeat "short". FromHostValue's test reads
    // key3 back and relies on this choice.
    for (int i = 0; i < 24; ++i) {
        root.Member("key" + std::to_string(i)).SetString(i % 3 == 0 ? kLongText : "short");
    }
    const std::uint8_t bytes[] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    root.Member("blob").SetBlob(bytes, sizeof bytes);
    root.Member("enum").SetEnum(3, &kSomeEnum);
    root.Member("float").SetFloat(2.5);
    root.Member("signed").SetSigned(-7);
    root.Member("flag").SetBool(true);
    Value& list = root.Member("list");
    for (int i = 0; i < 40; ++i) {
        Value& record = list.Append();
        record.Member("id").SetUnsigned(static_cast<std::uint64_t>(i));
        // Record i gets the first i characters of the long text, so the 40 names are all
        // different, with lengths from 0 (an empty string) to 39.
        record.Member("name").SetString(kLongText.substr(0, static_cast<std::size_t>(i)));
        record.Member("pair").Append().SetSigned(i);
    }
    Value* deep = &root.Member("deep");
    // Each level is an array of two elements, the text "level" and the next level. The pointer
    // steps down into the second, so after 40 rounds it stands on an empty node 40 levels below
    // "deep", which then takes the long text.
    for (int depth = 0; depth < 40; ++depth) {
        deep->Append().SetString("level");
        deep = &deep->Append();
    }
    deep->SetString(kLongText);
}

// Prints the figures and also records them as a property of the running test, so they appear both
// in the console output and in the test's XML report.
void Report(const char* operation, const SweepFigures& figures) {
    std::printf("allocation sweep: %s\n", TestSupport::Describe(operation, figures).c_str());
    ::testing::Test::RecordProperty(operation, TestSupport::Describe(operation, figures));
}

// State for operations that need nothing prepared. The readers' lambdas capture their input from
// the test instead and ignore this argument.
struct Nothing {};
auto NoState() {
    return std::make_unique<Nothing>();
}

// A reader's run: success with the expected tree, or "out of memory".
template <typename Read, typename Check>
bool ReaderRun(Read read, Check check) {
    // The result is a local, so its tree is destroyed before the caller gets the answer, on
    // success and on failure alike. No block of a finished run is still held by the time the sweep
    // goes on.
    const ValueResult result = read();
    if (!result.Ok()) {
        EXPECT_EQ(result.ErrorText(), "out of memory");
        return false;
    }
    // An ASSERT inside the check returns from the check only. The run still counts as a success of
    // the reader, while the test is marked as failed.
    check(result.GetValue());
    return true;
}

// Builds one object of 41 members. Member 8, for example, becomes "member8": [8, the 200 x's,
// {"x": 1.5}], because 8 is a multiple of 4; member 3 has "t" in the middle.
std::string JsonFixture() {
    std::string text = "{";
    for (int i = 0; i < 40; ++i) {
        text += "\"member" + std::to_string(i) + "\": [" + std::to_string(i) + ", \"" +
                (i % 4 == 0 ? kLongText : std::string("t")) + "\", {\"x\": 1.5}], ";
    }
    // The loop leaves a comma after each member, so this last one is needed to make the text valid
    // JSON. Its value is true inside 40 nested arrays.
    text += "\"deep\": " + std::string(40, '[') + "true" + std::string(40, ']') + "}";
    return text;
}

// Shared by the JSON and MessagePack sweeps, so both fixtures must keep describing the same tree:
// 40 numbered members and "deep" give 41. The function returns void because ASSERT_EQ leaves with
// a plain return.
void CheckReaderTree(const Value& tree) {
    ASSERT_EQ(tree.Kind(), ValueKind::Structure);
    EXPECT_EQ(tree.Size(), 41u);
    const Value& number = tree.FindMember("member39").GetElement(0);  // MessagePack: signed
    // The signed reading is passed to GetUnsigned as its argument, so one comparison with 39
    // serves both readers although they store the number as different integer kinds.
    EXPECT_EQ(number.GetUnsigned(static_cast<std::uint64_t>(number.GetSigned())), 39u);
    EXPECT_EQ(tree.FindMember("member8").GetElement(1).GetString(), kLongText);
    EXPECT_EQ(tree.FindMember("member3").GetElement(2).FindMember("x").GetFloat(), 1.5);
}

// MessagePack for the same tree as JsonFixture.
std::string MessagePackFixture() {
    std::string bytes;
    // Writes a str 8: the marker, one length byte, then the text. One byte holds at most 255, so
    // the long text's 200 fits as 0xC8, whereas a text of 256 characters would be announced as
    // empty.
    auto text = [&](const std::string& s) {
        bytes += '\xD9';
        bytes += static_cast<char>(s.size());
        bytes += s;
    };
    // A map 16 header, whose count is two bytes with the high one first: 0 and 41. The zero is
    // appended as a char; as a string literal it would add nothing.
    bytes += '\xDE';
    bytes += '\0';
    bytes += static_cast<char>(41);
    for (int i = 0; i < 40; ++i) {
        text("member" + std::to_string(i));
        // An array of three follows: the number, a text and a map with one entry. Numbers up to
        // 127 are their own single byte in MessagePack, so 0 to 39 need no marker.
        bytes += '\x93';
        bytes += static_cast<char>(i);
        text(i % 4 == 0 ? kLongText : "t");
        bytes += '\x81';
        text("x");
        bytes += '\xCB';
        // These are the big-endian bytes of the double 1.5, after the float 64 marker. The length
        // is given explicitly because the zeros would end a C string, and 0xF8 is cast because it
        // may not fit a signed char in a braced list.
        const char onePointFive[] = {0x3F, static_cast<char>(0xF8), 0, 0, 0, 0, 0, 0};
        bytes.append(onePointFive, sizeof onePointFive);
    }
    text("deep");
    // Forty one-element arrays, each holding the next, with true (0xC3) in the innermost, as in
    // the JSON text.
    bytes += std::string(40, '\x91');
    bytes += '\xC3';
    return bytes;
}

// Covers what the other two formats lack: a mapping and a ten-word sequence are anchored once and
// repeated through aliases. The rest adds plain members and a deep nesting of flow sequences.
const char* const kYamlFixture =
    "base: &base\n"
    "  name: a text that is long enough to need a block of the arena of its own\n"
    "  list: [1, 2.5, -3, yes, ~]\n"
    "copy1: *base\n"
    "copy2: *base\n"
    "words: &w [alpha, beta, gamma, delta, epsilon, zeta, eta, theta, iota, kappa]\n"
    "again: *w\n"
    "k1: v\nk2: v\nk3: v\nk4: v\nk5: v\nk6: v\nk7: v\nk8: v\nk9: v\nk10: v\n"
    "deep: [[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[1]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]\n";

TEST(AllocationFailureSweepTest, ReadersFailWithOutOfMemory) {
    // The inputs are built once, before any sweep, so each run repeats the reading alone.
    const std::string json = JsonFixture();
    const std::string msgpack = MessagePackFixture();
    const SweepFigures jsonFigures = SweepAllocations(kSwitch, NoState, [&](Nothing&) {
        return ReaderRun([&] { return ReadJson(json); }, CheckReaderTree);
    });
    Report("ReadJson", jsonFigures);
    const SweepFigures msgpackFigures = SweepAllocations(kSwitch, NoState, [&](Nothing&) {
        return ReaderRun(
            [&] {
                return ReadMessagePack(reinterpret_cast<const std::uint8_t*>(msgpack.data()),
                                       msgpack.size());
            },
            CheckReaderTree);
    });
    Report("ReadMessagePack", msgpackFigures);
    const SweepFigures yamlFigures = SweepAllocations(kSwitch, NoState, [&](Nothing&) {
        return ReaderRun(
            [&] { return ReadYaml(kYamlFixture); },
            [](const Value& tree) {
                ASSERT_EQ(tree.Kind(), ValueKind::Structure);
                // An alias must give the whole anchored subtree again, so a read that succeeds has
                // to show copy2 equal to base in every node.
                EXPECT_TRUE(SameTree(tree.FindMember("copy2"), tree.FindMember("base")));
                EXPECT_EQ(tree.FindMember("again").Size(), 10u);
                EXPECT_EQ(tree.FindMember("k10").GetString(), "v");
            });
    });
    Report("ReadYaml", yamlFigures);
    for (const SweepFigures* f : {&jsonFigures, &msgpackFigures, &yamlFigures}) {
        EXPECT_GT(f->points, 2u) << "the fixtures reach past the arena's first pages";
    }
}

// An input large enough that the readers announce it (see
// ValueAssembly::ExpectTexts) and with enough distinct texts that the table
// grows, guided by it, several times: a growth that cannot have its memory
// fails the read like any other allocation.
TEST(AllocationFailureSweepTest, ReadersFailWithOutOfMemoryWhileTheTableGrowsGuided) {
    // The count is written as the two bytes of an array 16 header: 400 >> 8 is 1 and 400 & 0xFF is
    // 144, and 256 + 144 gives 400 back.
    constexpr int kRecords = 400;
    std::string json = "[";
    std::string msgpack = "\xDC";
    msgpack += static_cast<char>(kRecords >> 8);
    msgpack += static_cast<char>(kRecords & 0xFF);
    for (int i = 0; i < kRecords; ++i) {
        const std::string name = "name " + std::to_string(i);
        json += std::string(i == 0 ? "" : ",") + "{\"id\":" + std::to_string(i) + ",\"name\":\"" +
                name + "\"}";
        // A hex escape swallows every hex digit that follows it. The i of "id" and the n of "name"
        // are not hex digits, so the escapes end in time; a key starting with a to f would need
        // its literal split.
        msgpack += "\x82\xA2id\xCD";
        // The id always takes the uint 16 form, high byte first, even when it is small: 5 becomes
        // 00 05 and 399 becomes 01 8F.
        msgpack += static_cast<char>(i >> 8);
        msgpack += static_cast<char>(i & 0xFF);
        msgpack += "\xA4name";
        // A short string keeps its length in the low five bits of the marker, which allows up to
        // 31. The names have 6 to 8 characters, so "name 399" gets 0xA8.
        msgpack += static_cast<char>(0xA0 | name.size());
        msgpack += name;
    }
    json += "]";
    // Guards the premise of the test: a smaller fixture would sweep a different path without
    // notice. The shortest MessagePack record takes 19 bytes, so 400 of them stay well above the
    // limit.
    ASSERT_GT(json.size(), 4096u);
    ASSERT_GT(msgpack.size(), 4096u);
    const auto check = [](const Value& tree) {
        ASSERT_EQ(tree.Size(), std::size_t{kRecords});
        EXPECT_EQ(tree.GetElement(kRecords - 1).FindMember("name").GetString(), "name 399");
        const std::size_t buckets = tree.Arena()->BucketCount();
        EXPECT_GT(buckets, 256u) << "the table grew past its first sizes";
        // The expression is zero just for powers of two: 512 & 511 is 0, while 600 & 599 is 592. A
        // table grown by doubling from a power of two would therefore fail here.
        EXPECT_NE(buckets & (buckets - 1), 0u) << "to the input's texts, not by doubling";
    };
    const SweepFigures jsonFigures = SweepAllocations(kSwitch, NoState, [&](Nothing&) {
        return ReaderRun([&] { return ReadJson(json); }, check);
    });
    Report("ReadJson guided", jsonFigures);
    const SweepFigures msgpackFigures = SweepAllocations(kSwitch, NoState, [&](Nothing&) {
        return ReaderRun(
            [&] {
                return ReadMessagePack(reinterpret_cast<const std::uint8_t*>(msgpack.data()),
                                       msgpack.size());
            },
            check);
    });
    Report("ReadMessagePack guided", msgpackFigures);
}

// Prepared input for the copy and move sweeps. The reference is a copy of its own, so it still
// shows the original content after an operation has emptied, replaced or failed on the source; the
// target starts filled, so an assignment has old content to drop.
struct TreeState {
    Value source;
    Value reference;  // what the source holds, to compare after a failure
    Value target;
    TreeState() {
        FillMixedTree(source);
        reference = source;
        target.Member("old").SetString(kLongText);
    }
};
auto MakeTree() {
    return std::make_unique<TreeState>();
}

TEST(AllocationFailureSweepTest, CopyMoveAndAssignmentThrowAndGiveEverythingBack) {
    const SweepFigures copy = SweepAllocations(kSwitch, MakeTree, [](TreeState& s) {
        try {
            const Value copy(s.source);
            EXPECT_TRUE(SameTree(copy, s.reference));
            return true;
        } catch (const std::bad_alloc&) {
            return false;
        }
    });
    Report("copy construction", copy);

    const SweepFigures assign = SweepAllocations(kSwitch, MakeTree, [](TreeState& s) {
        try {
            // A failed copy assignment does not bring back the target's old content: the target
            // ends up empty and the source unchanged. The move assignment further down is held to
            // more, namely that nothing changes at all.
            s.target = s.source;
            EXPECT_TRUE(SameTree(s.target, s.reference));
            return true;
        } catch (const std::bad_alloc&) {
            EXPECT_TRUE(s.target.IsEmpty()) << "no half-built copy stays behind";
            EXPECT_TRUE(SameTree(s.source, s.reference));
            return false;
        }
    });
    Report("copy assignment", assign);

    // A node that is not a root is copied out of its tree.
    const SweepFigures moveOut = SweepAllocations(kSwitch, MakeTree, [](TreeState& s) {
        // FindMember returns a const reference, but the source itself is not const, so casting
        // that away to move from the child is allowed.
        Value& child = const_cast<Value&>(s.source.FindMember("list"));
        try {
            // Moving out of a child needs memory, because the nodes belong to the source's tree.
            // The child may be emptied only once the copy is complete, which the check in the
            // handler relies on.
            const Value moved(std::move(child));
            EXPECT_TRUE(SameTree(moved, s.reference.FindMember("list")));
            EXPECT_TRUE(child.IsEmpty());
            return true;
        } catch (const std::bad_alloc&) {
            EXPECT_TRUE(SameTree(s.source, s.reference)) << "the source stays as it was";
            return false;
        }
    });
    Report("move construction from a child", moveOut);

    const SweepFigures moveIn = SweepAllocations(kSwitch, MakeTree, [](TreeState& s) {
        Value& child = const_cast<Value&>(s.source.FindMember("deep"));
        try {
            // The moved value lives inside the very tree that is being replaced, so its content
            // must be secured before the old tree goes. The child reference is not used after this
            // line; the expected value comes from the reference tree.
            s.source = std::move(child);
            EXPECT_TRUE(SameTree(s.source, s.reference.FindMember("deep")));
            return true;
        } catch (const std::bad_alloc&) {
            EXPECT_TRUE(SameTree(s.source, s.reference)) << "nothing changed";
            return false;
        }
    });
    Report("move assignment of a child into its root", moveIn);
    for (const SweepFigures* f : {&copy, &assign, &moveOut, &moveIn}) {
        // A sweep that met no allocation would have passed without testing a failure.
        EXPECT_GT(f->points, 0u);
    }
}

TEST(AllocationFailureSweepTest, ClearNeverAllocates) {
    // Each of the 100 records holds a text and an array with a further structure, so clearing has
    // to go through many siblings as well as down into them.
    struct Wide {
        Value tree;
        Wide() {
            for (int i = 0; i < 100; ++i) {
                Value& record = tree.Append();
                record.Member("name").SetString(kLongText);
                record.Member("items").Append().Member("x").SetSigned(i);
            }
        }
    };
    const SweepFigures wide = SweepAllocations(
        kSwitch, [] { return std::make_unique<Wide>(); },
        [](Wide& w) {
            w.tree.Clear();
            EXPECT_TRUE(w.tree.IsEmpty());
            return true;
        });
    Report("clear of 100 structures", wide);
    // Zero points means that the sweep found no allocation to fail, which is the actual claim of
    // this test; the run's own result is always true.
    EXPECT_EQ(wide.points, 0u);

    // Clears two trees of equal content: one built member by member, the other made by copying it.
    const SweepFigures mixed = SweepAllocations(kSwitch, MakeTree, [](TreeState& s) {
        s.source.Clear();
        s.reference.Clear();
        return true;
    });
    Report("clear of a deep mixed tree", mixed);
    EXPECT_EQ(mixed.points, 0u);
}

// Builds the host record while the state is set up, so the sweep over FromHostValue meets just
// that conversion's allocations. The destructor's body runs before the members are destroyed, so
// the record is released while the source still exists.
struct HostState {
    Value source;
    HostValue host{};
    Value target;
    HostState() {
        FillMixedTree(source);
        ToHostValue(source, host);
    }
    ~HostState() { ReleaseHostValue(host); }
};

TEST(AllocationFailureSweepTest, HostValueConversionsEndCleanly) {
    const SweepFigures toHost = SweepAllocations(kSwitch, MakeTree, [](TreeState& s) {
        HostValue host{};
        try {
            ToHostValue(s.source, host);
        } catch (const std::bad_alloc&) {
            // What was built belongs to the record and goes with it.
            ReleaseHostValue(host);
            return false;
        }
        // EXPECT_EQ takes its operands by reference, and a field of a packed record may not be
        // aligned for one, so the kind is copied out first.
        EXPECT_EQ(TestSupport::Copy(host.kind), HostValueKind::Structure);
        ReleaseHostValue(host);
        return true;
    });
    Report("ToHostValue", toHost);

    const SweepFigures fromHost = SweepAllocations(
        kSwitch, [] { return std::make_unique<HostState>(); },
        [](HostState& s) {
            try {
                // The two ways of failing are kept apart: false would mean that the record was
                // refused and fails the test, while std::bad_alloc is the expected result of a
                // failed allocation.
                EXPECT_TRUE(FromHostValue(s.host, s.target, "body"));
            } catch (const std::bad_alloc&) {
                return false;
            }
            EXPECT_EQ(s.target.FindMember("key3").GetString(), kLongText);
            return true;
        });
    Report("FromHostValue", fromHost);
    EXPECT_GT(toHost.points, 0u);
    EXPECT_GT(fromHost.points, 0u);
}

// A request whose body argument the handler answers back: the body read
// by its format's reader, bound, copied into the answer, converted for the
// host and released by the host's call of the release operation.
TEST(AllocationFailureSweepTest, RequestsWithABodyOfEachFormatAnswerOrFail) {
    RestTesting::TestRoutes routes;
    RouteInfo& route =
        routes.Add("Echo", {{"body", BindingTypeCode::Object, ArgumentLocation::Body}}, "/echo",
                   HttpMethod::Post);
    RestTesting::Calls& calls = routes.CallsOf(route);
    // Copying the argument into the answer happens inside the handler's call, so its allocations
    // are swept too. With no argument bound, at(0) throws instead of reading past the end.
    calls.answer = [&calls](CallResult& call) {
        call.result.GetValue() = calls.lastArguments.at(0);
    };
    const RouteContext* context = routes.Routes().FindContext("Echo");
    ASSERT_NE(context, nullptr);

    struct Body {
        const char* name;
        const char* contentType;
        std::string bytes;
    };
    const Body bodies[] = {
        {"HandleRequest, JSON body", "application/json", JsonFixture()},
        {"HandleRequest, MessagePack body", "application/x-msgpack", MessagePackFixture()},
        {"HandleRequest, YAML body", "application/x-yaml", kYamlFixture},
    };
    for (const Body& body : bodies) {
        SCOPED_TRACE(body.name);
        // Keeps the builder together with the address of the request it built. The state is held
        // by a unique_ptr, so handing it over moves the pointer and neither of the two objects.
        struct Request {
            RestTesting::RequestBuilder builder;
            const HostRequest* built = nullptr;
        };
        const SweepFigures figures = SweepAllocations(
            kSwitch,
            [&] {
                auto request = std::make_unique<Request>();
                request->builder.Method(HttpMethod::Post)
                    .Path("/echo")
                    .Body(body.contentType, body.bytes)
                    .Context(context);
                request->built = &request->builder.Build();
                return request;
            },
            [&](Request& request) {
                HostResponse response{};
                HandleRequest(&response, request.built);
                // The route keeps the arguments of its last call, which would still hold memory
                // after the request. They are dropped before the response is read, so the answer
                // also has to stand without them.
                calls.lastArguments.clear();
                const bool failed = response.failed != 0;
                // The record is packed: its fields are read by copies.
                if (failed) {
                    EXPECT_EQ(TestSupport::Copy(response.status), 500u);
                    // With every allocation failing not even the text fits.
                    const char* errorText = TestSupport::Copy(response.errorText);
                    if (errorText != nullptr) {
                        EXPECT_STREQ(errorText, "out of memory");
                    }
                } else {
                    EXPECT_EQ(TestSupport::Copy(response.result.kind), HostValueKind::Structure);
                }
                // Both outcomes must supply a release operation, and it runs after the last look
                // at the result and the error text. Reading it by copy avoids a reference into the
                // packed record.
                const auto release = TestSupport::Copy(response.release);
                EXPECT_NE(release, nullptr);
                if (release != nullptr) {
                    release(&response);
                }
                return !failed;
            });
        Report(body.name, figures);
        EXPECT_GT(figures.points, 2u);
    }
}

}  // namespace
}  // namespace Zarn::Runtime
