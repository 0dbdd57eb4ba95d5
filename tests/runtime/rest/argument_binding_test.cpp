/*
 * Checks how BindArguments fills a route's argument list from headers, path captures, query, named
 * host values and body, and which error text it leaves. The fixture's Bind builds the request,
 * matches it to one route, empties the arguments and binds; the tests then read args_ by position
 * or compare the error. Headers, path and query bind in that order, so a later source replaces an
 * earlier one. The body is bound even after an earlier error. ParseArgumentText, which picks a
 * format for a single text, is tested on its own at the end.
 */
#include "runtime/rest/argument_binding.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/formats/json_reader.h"
#include "runtime/formats/msgpack_reader.h"
#include "runtime/formats/yaml_reader.h"
#include "test_routes.h"

namespace Zarn::Runtime {
namespace {

using RestTesting::ArgumentSpec;
using RestTesting::RequestBuilder;
using RestTesting::TestRoutes;

constexpr auto Any = ArgumentLocation::Any;
constexpr auto Query = ArgumentLocation::Query;
constexpr auto Path = ArgumentLocation::Path;
constexpr auto Header = ArgumentLocation::Header;
constexpr auto Body = ArgumentLocation::Body;

// One function with an argument of every shape the binding distinguishes.
class ArgumentBindingTest : public ::testing::Test {
protected:
    // The numbers at the right are the positions in args_ that the tests use directly, so a new
    // entry belongs at the end. The fourth field of "maybe" makes it optional. "Token" has a
    // capital on purpose, for the header lookup.
    ArgumentBindingTest()
        : route_(routes_.Add("F", {
                                      {"id", BindingTypeCode::String, Any},         // 0
                                      {"q", BindingTypeCode::String, Query},        // 1
                                      {"flag", BindingTypeCode::Bool, Any},         // 2
                                      {"maybe", BindingTypeCode::Bool, Any, true},  // 3
                                      {"s", BindingTypeCode::Struct, Any},          // 4
                                      {"list", BindingTypeCode::Vector, Any},       // 5
                                      {"o", BindingTypeCode::Object, Any},          // 6
                                      {"Token", BindingTypeCode::String, Header},   // 7
                                      {"body", BindingTypeCode::Object, Body},      // 8
                                      {"n", BindingTypeCode::Int32, Any},           // 9
                                      {"p", BindingTypeCode::String, Path},         // 10
                                  })) {}

    // Binds `request` with the given captures; the arguments land in args_.
    ValueResult Bind(RequestBuilder& request, PathParameters captures = {}) {
        // The built request belongs to the builder, which therefore has to live until the binding
        // is done.
        const HostRequest& built = request.Build();
        const RequestMatch match = routes_.MatchFor(route_, built.path, std::move(captures));
        // Each call starts from empty values, so a test can bind several requests in a row without
        // seeing leftovers of the one before.
        args_.assign(route_.function->arguments.size(), Value());
        ValueResult result;
        BindArguments(built, match, args_, result);
        return result;
    }
    // The request is destroyed on return while the tests go on reading args_, so bound values must
    // not point into it.
    ValueResult BindPath(std::string path) {
        RequestBuilder request;
        request.Path(std::move(path));
        return Bind(request);
    }

    TestRoutes routes_;
    // Refers to a route held by routes_, which is declared first and is therefore built before
    // this reference and destroyed after it.
    RouteInfo& route_;
    std::vector<Value> args_;
};

// Query texts and the error each one must give, for the messages of the
// text sources.
struct ErrorCase {
    // Becomes part of the test's name, so it has to be unique in its suite and limited to letters
    // and digits.
    const char* name;
    // The path as sent, with its percent escapes still in place.
    std::string path;
    // Compared character by character. In the bad escape case the literal is split after \x10,
    // because C++ would otherwise read the following "d" as one more hexadecimal digit.
    std::string error;
};

class ArgumentBindingErrors : public ArgumentBindingTest,
                              public ::testing::WithParamInterface<ErrorCase> {};

TEST_P(ArgumentBindingErrors, AnswersWithTheExactText) {
    const ValueResult result = BindPath(GetParam().path);
    ASSERT_FALSE(result.Ok());
    EXPECT_EQ(result.ErrorText(), GetParam().error);
}

// For a dotted key the part before the first dot is looked up as the argument. The part after it
// is an index when it starts with a digit: 0x means hexadecimal, a leading 0 octal, so 08 is a
// format error. Indexes end at 65535. The larger values pass 16, 31 and 64 bits in turn, and each
// must be reported as out of range, not wrap round to a small index.
INSTANTIATE_TEST_SUITE_P(
    Query, ArgumentBindingErrors,
    ::testing::Values(
        ErrorCase{"UnknownName", "/x?nope=1", "Unknown argument 'nope' for 'F'."},
        ErrorCase{"LoneAmpersandNamesNothing", "/x?&", "Unknown argument '' for 'F'."},
        ErrorCase{"UnknownBaseOfDottedKey", "/x?nope.a=1", "Unknown argument 'nope' for 'F'."},
        ErrorCase{"NameIsCaseSensitive", "/x?ID=1", "Unknown argument 'ID' for 'F'."},
        ErrorCase{"BadEscapeInNameIsNoArgument", "/x?i%ZZd=1",
                  "Unknown argument 'i\x10"
                  "d' for 'F'."},
        ErrorCase{"HeaderOnlyArgumentInQuery", "/x?Token=t",
                  "Argument 'Token' for 'F' was specified in an invalid location."},
        ErrorCase{"BodyArgumentInQuery", "/x?body.a=1",
                  "Argument 'body' for 'F' was specified in an invalid location."},
        ErrorCase{"PathArgumentInQuery", "/x?p=1",
                  "Argument 'p' for 'F' was specified in an invalid location."},
        ErrorCase{"EmptyStringValue", "/x?id=", "Expected value for argument 'id'."},
        ErrorCase{"EmptyNumberValue", "/x?n", "Expected value for argument 'n'."},
        ErrorCase{"IndexWithLetters", "/x?list.1a=v", "Index 1a is in an incorrect format"},
        ErrorCase{"OctalIndexWithEight", "/x?list.08=v", "Index 08 is in an incorrect format"},
        ErrorCase{"IndexOfTwoToTheSixteen", "/x?list.65536=v", "Index 65536 is out of range"},
        ErrorCase{"HugeIndexBelowTwoToTheThirtyOne", "/x?list.799369499=v",
                  "Index 799369499 is out of range"},
        ErrorCase{"IndexOfTwoToTheThirtyOne", "/x?list.2147483648=v",
                  "Index 2147483648 is out of range"},
        ErrorCase{"HexIndexOfTwoToTheThirtyOne", "/x?list.0x80000000=v",
                  "Index 0x80000000 is out of range"},
        ErrorCase{"IndexPastSixtyFourBits", "/x?list.99999999999999999999999=v",
                  "Index 99999999999999999999999 is out of range"},
        ErrorCase{"NestedIndexChecked", "/x?s.a.7z=v", "Index 7z is in an incorrect format"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ArgumentBindingTest, PathCaptureForAQueryArgumentIsAnInvalidLocation) {
    RequestBuilder request;
    request.Path("/x/7");
    // A capture for an argument that may not come from the path is an error, whereas a header in
    // the same position is skipped.
    const ValueResult result = Bind(request, {{"q", "7"}});
    ASSERT_FALSE(result.Ok());
    EXPECT_EQ(result.ErrorText(), "Argument 'q' for 'F' was specified in an invalid location.");
}

TEST_F(ArgumentBindingTest, SourcesBindInOrderHeadersPathQuery) {
    RequestBuilder request;
    // "id" comes from two sources and the query binds last. %41%42 decodes to "AB", and the
    // lower-case "token" header reaches the argument "Token".
    request.Path("/x/cap?id=query&q=%41%42").Header("id", "header").Header("token", "t1");
    ASSERT_TRUE(Bind(request, {{"p", "cap"}}).Ok());
    EXPECT_EQ(args_[0].GetString(), "query") << "the query replaces the header";
    EXPECT_EQ(args_[1].GetString(), "AB");
    EXPECT_EQ(args_[7].GetString(), "t1");
    EXPECT_EQ(args_[10].GetString(), "cap");
}

TEST_F(ArgumentBindingTest, HeaderLookupUsesTheLowerCasedArgumentName) {
    struct Case {
        std::vector<std::pair<std::string, std::string>> headers;
        std::string expectedId;     // empty: unbound
        std::string expectedToken;  // empty: unbound
    };
    // The argument's name is lowered but the header's is not: "Id" misses "id", and "Token" misses
    // even the argument spelled that way. When a header is repeated, the last one counts.
    const std::vector<Case> cases{
        {{{"Id", "x"}}, "", ""},
        {{{"id", "x"}}, "x", ""},
        {{{"Token", "t"}}, "", ""},
        {{{"token", "t"}}, "", "t"},
        {{{"id", "first"}, {"id", "last"}}, "last", ""},
    };
    for (const Case& c : cases) {
        RequestBuilder request;
        request.Path("/x");
        for (const auto& [name, value] : c.headers) {
            request.Header(name, value);
        }
        ASSERT_TRUE(Bind(request).Ok()) << c.headers.front().first;
        // An unbound argument reads as an empty string, which is why the table can use "" for it.
        EXPECT_EQ(args_[0].GetString(), c.expectedId) << c.headers.front().first;
        EXPECT_EQ(args_[7].GetString(), c.expectedToken) << c.headers.front().first;
    }
}

// Unlike an unknown query name, an unmatched header is no error, since requests carry headers that
// have nothing to do with the function's arguments.
TEST_F(ArgumentBindingTest, HeadersForQueryOrUnknownArgumentsAreIgnored) {
    RequestBuilder request;
    request.Path("/x").Header("q", "v").Header("unrelated", "v");
    ASSERT_TRUE(Bind(request).Ok());
    EXPECT_TRUE(args_[1].IsEmpty());
}

TEST_F(ArgumentBindingTest, BoolDefaultsAndEmptyValues) {
    ASSERT_TRUE(BindPath("/x").Ok());
    EXPECT_EQ(args_[2].Kind(), ValueKind::Bool);
    // GetBool is given the opposite of the expected answer here and below, so a result that merely
    // echoed it would fail.
    EXPECT_FALSE(args_[2].GetBool(true)) << "a required bool no source names is false";
    EXPECT_TRUE(args_[3].IsEmpty()) << "an optional bool stays unset";

    // A name without a value means true for a bool, an empty structure for a struct or object, and
    // an empty collection for a list. Strings and numbers reject it with "Expected value for
    // argument".
    ASSERT_TRUE(BindPath("/x?flag&maybe=&s&list&o").Ok());
    EXPECT_TRUE(args_[2].GetBool(false));
    EXPECT_TRUE(args_[3].GetBool(false));
    EXPECT_EQ(args_[4].Kind(), ValueKind::Structure);
    EXPECT_EQ(args_[4].Size(), 0u);
    EXPECT_EQ(args_[5].Kind(), ValueKind::Collection);
    EXPECT_EQ(args_[5].Size(), 0u);
    EXPECT_EQ(args_[6].Kind(), ValueKind::Structure);

    ASSERT_TRUE(BindPath("/x?flag=false").Ok());
    EXPECT_EQ(args_[2].GetString(), "false") << "texts are left to the invoker's conversion";
}

TEST_F(ArgumentBindingTest, StructuredArgumentsSniffTheirText) {
    // Decoded, s is {"a":1} after two spaces, list is [1,2] and id is {}. Leading spaces do not
    // hide the JSON from the detection.
    ASSERT_TRUE(BindPath("/x?s=%20%20%7B%22a%22%3A1%7D&list=%5B1%2C2%5D&id=%7B%7D").Ok());
    EXPECT_EQ(args_[4].Kind(), ValueKind::Structure);
    EXPECT_EQ(args_[4].FindMember("a").GetUnsigned(), 1u);
    EXPECT_EQ(args_[5].Size(), 2u);
    EXPECT_EQ(args_[0].GetString(), "{}") << "a string argument is never sniffed";

    ASSERT_TRUE(BindPath("/x?s=x").Ok());
    EXPECT_EQ(args_[4].GetString(), "x") << "plain text stays a string for Prepare to reject";

    // Decodes to a "---" line followed by "a: b"; the document marker is what identifies the text
    // as YAML.
    ASSERT_TRUE(BindPath("/x?o=---%0Aa%3A%20b").Ok());
    EXPECT_EQ(args_[6].FindMember("a").GetString(), "b");

    // {"a": 1} as MessagePack.
    ASSERT_TRUE(BindPath("/x?o=%81%A1a%01").Ok());
    // The bytes are a map of one entry (0x81), a one-byte string (0xA1) "a" and the number 1. It
    // reads as signed here, whereas JSON's 1 above reads as unsigned.
    EXPECT_EQ(args_[6].FindMember("a").GetSigned(), 1);
}

TEST_F(ArgumentBindingTest, StructuredTextThatDoesNotParseNamesParameterAndFunction) {
    const std::string badJson = "{\"a\":";
    // The reader is asked for its own message, so the test fixes the text around it and follows
    // changes in the reader's wording. The message is copied because the result it comes from is a
    // temporary.
    const std::string jsonError(ReadJson(badJson).ErrorText());
    ValueResult result = BindPath("/x?s=%7B%22a%22%3A");
    ASSERT_FALSE(result.Ok());
    EXPECT_EQ(result.ErrorText(),
              "Couldn't deserialize JSON value for parameter 's' of 'F': " + jsonError);

    // A map whose key is a number.
    const std::uint8_t badPack[] = {0x81, 0x01, 0x01};
    const std::string packError(ReadMessagePack(badPack, sizeof badPack).ErrorText());
    // Without this check an empty reader message would let the comparison below pass with nothing
    // after the prefix.
    ASSERT_FALSE(packError.empty());
    result = BindPath("/x?o=%81%01%01");
    ASSERT_FALSE(result.Ok());
    EXPECT_EQ(result.ErrorText(),
              "Couldn't deserialize MessagePack value for parameter 'o' of 'F': " + packError);

    // An opened but unfinished YAML sequence. Here just the prefix is fixed, together with the
    // fact that some detail follows it.
    result = BindPath("/x?o=---%0A%5B");
    ASSERT_FALSE(result.Ok());
    const std::string_view prefix = "Couldn't deserialize YAML value for parameter 'o' of 'F': ";
    EXPECT_TRUE(result.ErrorText().starts_with(prefix)) << result.ErrorText();
    EXPECT_GT(result.ErrorText().size(), prefix.size());
}

TEST_F(ArgumentBindingTest, DottedKeysReshapeTheArgument) {
    // An index past the end grows the collection: setting element 1 of an empty list gives two
    // elements, the first of them empty.
    ASSERT_TRUE(BindPath("/x?list.1=v").Ok());
    ASSERT_EQ(args_[5].Kind(), ValueKind::Collection);
    ASSERT_EQ(args_[5].Size(), 2u);
    EXPECT_TRUE(args_[5].GetElement(0).IsEmpty());
    EXPECT_EQ(args_[5].GetElement(1).GetString(), "v");

    // The query pairs bind in name order, so list.1 comes before list.x1.
    ASSERT_TRUE(BindPath("/x?list.x1=w&list.1=v").Ok());
    ASSERT_EQ(args_[5].Kind(), ValueKind::Structure);
    // list.1 first made a collection of two. "x1" is no index, so the argument became a structure
    // and both elements were dropped, "v" included.
    EXPECT_EQ(args_[5].Size(), 1u);
    EXPECT_EQ(args_[5].FindMember("x1").GetString(), "w");

    ASSERT_TRUE(BindPath("/x?list.0xFFFF=last").Ok()) << "the largest index";
    // Index 65535 needs 65536 elements, the largest collection a dotted key can create.
    ASSERT_EQ(args_[5].Size(), 65536u);
    EXPECT_EQ(args_[5].GetElement(65535).GetString(), "last");

    // The path s.a.0x2.b passes through a structure, a collection and another structure, creating
    // each on the way: index 2 gives a three elements. 010 is 8 in octal, so c gets nine. An empty
    // value is accepted at such a leaf and stored as an empty string.
    ASSERT_TRUE(BindPath("/x?s.a.0x2.b=%7B%7D&s.c.010=").Ok());
    const Value& a = args_[4].FindMember("a");
    ASSERT_EQ(a.Size(), 3u) << "0x2 is hexadecimal";
    EXPECT_EQ(a.GetElement(2).FindMember("b").GetString(), "{}") << "leaves are never sniffed";
    const Value& c = args_[4].FindMember("c");
    ASSERT_EQ(c.Size(), 9u) << "010 is octal";
    EXPECT_EQ(c.GetElement(8).Kind(), ValueKind::String);
    EXPECT_EQ(c.GetElement(8).GetString(), "");
}

TEST_F(ArgumentBindingTest, NamedArgumentsByNameAndByPosition) {
    HostValue text{};
    text.kind = HostValueKind::StringBorrowed;
    // A pointer with its length; 5 is the number of characters in "named".
    text.payload.string = {"named", 5};
    HostValue number{};
    number.kind = HostValueKind::Signed;
    number.payload.signedValue = -4;

    RequestBuilder request;
    // An entry without a name binds by position, counted over the named entries too: this one is
    // second, so position 1, argument "q".
    request.Path("/x").Named("id", text).Named(nullptr, number);
    ASSERT_TRUE(Bind(request).Ok());
    EXPECT_EQ(args_[0].GetString(), "named");
    EXPECT_EQ(args_[1].GetSigned(), -4) << "position 1 with no captures is argument 1";

    RequestBuilder shifted;
    shifted.Path("/x").Named(nullptr, number);
    // An unnamed entry's position is shifted by the number of path captures: 0 + 1 gives argument
    // 1 again.
    ASSERT_TRUE(Bind(shifted, {{"p", "cap"}}).Ok());
    EXPECT_EQ(args_[1].GetSigned(), -4) << "position 0 after one capture is argument 1";
}

TEST_F(ArgumentBindingTest, NamedArgumentFailures) {
    HostValue number{};
    number.kind = HostValueKind::Signed;
    HostValue bogus{};
    // A kind the binding does not know, so the error message shows an empty type name.
    bogus.kind = static_cast<HostValueKind>(99);

    RequestBuilder unknown;
    unknown.Path("/x").Named("nope", number);
    ValueResult result = Bind(unknown);
    EXPECT_EQ(result.ErrorText(), "Unknown argument 'nope' for 'F'.");

    RequestBuilder badKind;
    badKind.Path("/x").Named("o", bogus);
    result = Bind(badKind);
    EXPECT_EQ(result.ErrorText(),
              "Couldn't assign value to 'o' of type object because the input is of an "
              "incompatible type ''.");

    RequestBuilder afterQueryError;
    // Named values are handled after the query, and their failure does not replace the error
    // already there. A body error does.
    afterQueryError.Path("/x?nope=1").Named("o", bogus);
    result = Bind(afterQueryError);
    EXPECT_EQ(result.ErrorText(), "Unknown argument 'nope' for 'F'.") << "the first error is kept";
}

TEST(ArgumentBindingPositions, UnnamedEntryPastTheLastArgumentNamesItsPosition) {
    TestRoutes routes;
    RouteInfo& route = routes.Add("Accept", {{"id", BindingTypeCode::String, Path}});
    HostValue number{};
    number.kind = HostValueKind::Unsigned;
    RequestBuilder request;
    // The capture counts as one argument, so the unnamed entry at position 0 lands on 0 + 1 = 1,
    // past the single argument. The message then uses that number as the name.
    request.Path("/a/1").Named(nullptr, number);
    const HostRequest& built = request.Build();
    // The caller sizes the list to the route's arguments before binding.
    std::vector<Value> args(1);
    ValueResult result;
    BindArguments(built, routes.MatchFor(route, built.path, {{"id", "1"}}), args, result);
    EXPECT_EQ(result.ErrorText(), "Unknown argument '1' for 'Accept'.");
    // The capture was bound before the failure and stays bound.
    EXPECT_EQ(args[0].GetString(), "1");
}

struct BodyCase {
    const char* name;
    std::string contentType;
    std::string body;
    std::string error;  // empty: success
};

class BodyBinding : public ArgumentBindingTest, public ::testing::WithParamInterface<BodyCase> {};

TEST_P(BodyBinding, ParsesByContentTypePrefix) {
    RequestBuilder request;
    // A body goes to the argument declared with the Body location, number 8 here.
    request.Path("/x").Body(GetParam().contentType, GetParam().body);
    const ValueResult result = Bind(request);
    if (GetParam().error.empty()) {
        ASSERT_TRUE(result.Ok()) << result.ErrorText();
        const Value& a = args_[8].FindMember("a");
        // MessagePack's fixints read as signed, the text formats' as unsigned.
        EXPECT_EQ(a.Kind() == ValueKind::Signed ? a.GetSigned()
                                                : static_cast<std::int64_t>(a.GetUnsigned()),
                  1);
    } else {
        ASSERT_FALSE(result.Ok());
        EXPECT_EQ(result.ErrorText(), GetParam().error);
        // A rejected body leaves the argument untouched, even when a complete value came before
        // the extra byte.
        EXPECT_TRUE(args_[8].IsEmpty());
    }
}

// The content type is compared by prefix and without regard to case, so a charset parameter does
// no harm. JSON text ends at a NUL: of the 9 bytes, the 7 before it are read and the stray brace
// after it is ignored. MessagePack is stricter and refuses a single byte past its value.
INSTANTIATE_TEST_SUITE_P(
    ContentTypes, BodyBinding,
    ::testing::Values(
        BodyCase{"Json", "application/json", "{\"a\":1}", ""},
        BodyCase{"JsonAnyCaseWithParameters", "Application/JSON; charset=utf-8", "{\"a\":1}", ""},
        BodyCase{"JsonApi", "application/vnd.api+json", "{\"a\":1}", ""},
        BodyCase{"JsonEndsAtNul", "application/json", std::string("{\"a\":1}\0{", 9), ""},
        BodyCase{"Yaml", "application/x-yaml", "a: 1\n", ""},
        BodyCase{"MessagePack", "application/x-msgpack", "\x81\xA1\x61\x01", ""},
        BodyCase{"MessagePackWithExtraByte", "application/x-msgpack", "\x81\xA1\x61\x01\xC0",
                 "Extra MessgePack data found in body"},
        BodyCase{"PlainText", "text/plain", "{\"a\":1}", "Unsupported body content type"},
        BodyCase{"NoContentType", "", "{\"a\":1}", "Unsupported body content type"},
        BodyCase{"TextYamlIsForArgumentsOnly", "text/x-yaml", "a: 1",
                 "Unsupported body content type"}),
    [](const auto& info) { return std::string(info.param.name); });

// Body errors are the reader's text alone, without the "Couldn't deserialize" prefix that names
// the parameter for query arguments.
TEST_F(ArgumentBindingTest, BadBodiesGiveTheReadersOwnText) {
    const std::string json = "{\"a\":";
    const std::string jsonError(ReadJson(json).ErrorText());
    ASSERT_FALSE(jsonError.empty());
    RequestBuilder jsonRequest;
    jsonRequest.Path("/x").Body("application/json", json);
    EXPECT_EQ(Bind(jsonRequest).ErrorText(), jsonError);

    // A sequence that is opened and never closed.
    const std::string yaml = "a: [1\n";
    const std::string yamlError(ReadYaml(yaml).ErrorText());
    ASSERT_FALSE(yamlError.empty());
    RequestBuilder request;
    request.Path("/x").Body("application/x-yaml", yaml);
    EXPECT_EQ(Bind(request).ErrorText(), yamlError);

    const std::uint8_t pack[] = {0x81, 0x01, 0x01};
    const std::string packError(ReadMessagePack(pack, sizeof pack).ErrorText());
    RequestBuilder packed;
    packed.Path("/x").Body("application/x-msgpack", std::string(pack, pack + sizeof pack));
    EXPECT_EQ(Bind(packed).ErrorText(), packError);
}

TEST_F(ArgumentBindingTest, BodyRunsAfterAnEarlierErrorAndReplacesIt) {
    RequestBuilder badBoth;
    // Both the query and the body are wrong; the body's error is the one that remains.
    badBoth.Path("/x?nope=1").Body("text/plain", "x");
    EXPECT_EQ(Bind(badBoth).ErrorText(), "Unsupported body content type");

    RequestBuilder goodBody;
    // A good body is still bound after the query error, but it does not clear that error.
    goodBody.Path("/x?nope=1").Body("application/json", "{\"a\":1}");
    const ValueResult result = Bind(goodBody);
    EXPECT_EQ(result.ErrorText(), "Unknown argument 'nope' for 'F'.");
    EXPECT_EQ(args_[8].FindMember("a").GetUnsigned(), 1u);
}

TEST(ArgumentBindingBody, IgnoredWithoutABodyArgumentAndFirstBodyArgumentWins) {
    TestRoutes routes;
    RouteInfo& plain = routes.Add("Plain", {{"id", BindingTypeCode::String, Any}});
    RouteInfo& two = routes.Add("Two", {{"first", BindingTypeCode::Object, Body},
                                        {"second", BindingTypeCode::Object, Body}});
    RequestBuilder request;
    // "text/plain" would be refused for a body argument; a route without one never gets as far as
    // checking the type.
    request.Path("/x").Body("text/plain", "anything");
    const HostRequest& built = request.Build();
    std::vector<Value> args(1);
    ValueResult result;
    BindArguments(built, routes.MatchFor(plain, built.path), args, result);
    EXPECT_TRUE(result.Ok());
    EXPECT_TRUE(args[0].IsEmpty());

    RequestBuilder json;
    json.Path("/x").Body("application/json", "[1]");
    const HostRequest& jsonRequest = json.Build();
    std::vector<Value> pair(2);
    // The whole body goes to the first of the two body arguments and the second stays empty; the
    // body is not shared out between them.
    BindArguments(jsonRequest, routes.MatchFor(two, jsonRequest.path), pair, result);
    EXPECT_TRUE(result.Ok());
    EXPECT_EQ(pair[0].Size(), 1u);
    EXPECT_TRUE(pair[1].IsEmpty());
}

TEST(ParseArgumentTextTest, ContentTypeComesBeforeSniffing) {
    struct Case {
        std::string text;
        std::string contentType;
        // Matters only when the content type is empty, as the first three rows show: the same JSON
        // text stays a string without sniffing, becomes a structure with it, and stays a string
        // again once "text/plain" is given.
        bool sniff;
        ValueKind kind;
    };
    // A known type is parsed even with sniffing off, in any letter case, and octet-stream gives a
    // blob. The bytes 0x91 0x01 are a MessagePack array of one number. A leading tab stops the
    // detection, so "\t{}" stays a string, although leading spaces are skipped.
    const std::vector<Case> cases{
        {"{\"a\":1}", "", false, ValueKind::String},
        {"{\"a\":1}", "", true, ValueKind::Structure},
        {"{\"a\":1}", "text/plain", true, ValueKind::String},
        {"{\"a\":1}", "APPLICATION/JSON", false, ValueKind::Structure},
        {"a: 1", "Text/X-Yaml", false, ValueKind::Structure},
        {"bytes", "application/octet-stream", true, ValueKind::Blob},
        {"\x91\x01", "", true, ValueKind::Collection},
        {"\x91\x01", "application/x-msgpack", false, ValueKind::Collection},
        {"\t{}", "", true, ValueKind::String},
    };
    for (const Case& c : cases) {
        // The last two arguments name the parameter and the function for error messages; they have
        // no influence on the kind.
        const ValueResult result = ParseArgumentText(c.text, c.contentType, c.sniff, "a", "F");
        ASSERT_TRUE(result.Ok()) << c.text << " " << c.contentType;
        EXPECT_EQ(result.GetValue().Kind(), c.kind) << c.text << " " << c.contentType;
    }
}

}  // namespace
}  // namespace Zarn::Runtime
