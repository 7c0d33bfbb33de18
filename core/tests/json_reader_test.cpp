#include "core/json/reader.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace json = nubo::core::json;
using nubo::Timestamp;
using nubo::Uuid;

namespace {

struct Item {
    std::string name;
    std::int32_t count = 0;

    static Item read_json(json::Reader& r) {
        Item i;
        i.name = r.required<std::string>("name");
        i.count = r.required<std::int32_t>("count");
        return i;
    }
};

struct Order {
    std::string type;
    std::optional<Uuid> agent_id;
    json::Field<std::string> note;
    std::vector<Item> items;
    nlohmann::json payload;
    Timestamp created_at{};

    static Order read_json(json::Reader& r) {
        Order o;
        o.type = r.required<std::string>("type");
        o.agent_id = r.optional<Uuid>("agent_id");
        o.note = r.field<std::string>("note");
        o.items = r.required<std::vector<Item>>("items");
        o.payload = r.required<nlohmann::json>("payload");
        o.created_at = r.required<Timestamp>("created_at");
        return o;
    }
};

template <class T>
bool reads_as(std::string_view text) {
    return json::read<T>(text).has_value();
}

std::string order_text(const std::string& extra_members) {
    return R"({"type":"t","items":[],"payload":null,"created_at":"2024-05-01T12:00:00.5+02:00")" + extra_members + "}";
}

}  // namespace

TEST(JsonReader, ReadsARecordAndSkipsUnknownMembers) {
    auto order = json::read<Order>(
        "{\"type\":\"run.failed\",\"agent_id\":\"0B5C2D6E-8F1A-4C3B-9D2E-7A6B5C4D3E2F\",\"note\":\"hi\","
        "\"items\":[{\"name\":\"a\",\"count\":-3,\"extra\":[1]}],\"payload\":{\"k\":[1,2]},"
        "\"created_at\":\"2024-05-01T12:00:00.123456Z\",\"unknown\":{\"x\":1}}");
    ASSERT_TRUE(order) << order.error().message();
    EXPECT_EQ(order->type, "run.failed");
    ASSERT_TRUE(order->agent_id);
    EXPECT_EQ(nubo::core::to_string(*order->agent_id), "0b5c2d6e-8f1a-4c3b-9d2e-7a6b5c4d3e2f");
    EXPECT_EQ(order->note, json::Field<std::string>("hi"));
    ASSERT_EQ(order->items.size(), 1u);
    EXPECT_EQ(order->items[0].name, "a");
    EXPECT_EQ(order->items[0].count, -3);
    EXPECT_EQ(order->payload, nlohmann::json::parse(R"({"k":[1,2]})"));
    EXPECT_EQ(nubo::core::to_rfc3339(order->created_at), "2024-05-01T12:00:00.123456Z");
}

TEST(JsonReader, TellsMissingFromNull) {
    auto missing = json::read<Order>(order_text(""));
    auto null = json::read<Order>(order_text(R"(,"agent_id":null,"note":null)"));
    ASSERT_TRUE(missing) << missing.error().message();
    ASSERT_TRUE(null) << null.error().message();
    EXPECT_FALSE(missing->agent_id);
    EXPECT_FALSE(null->agent_id);
    EXPECT_TRUE(missing->note.missing());
    EXPECT_TRUE(null->note.is_null());
    EXPECT_FALSE(null->note.get());
    // A required JSON value may be null, but not missing.
    EXPECT_TRUE(missing->payload.is_null());
    auto no_payload = json::read<Order>(R"({"type":"t","items":[],"created_at":"2024-05-01T12:00:00Z"})");
    ASSERT_FALSE(no_payload);
    EXPECT_EQ(no_payload.error().reason, "missing field \"payload\"");
    // Timestamps keep their offset and fraction.
    EXPECT_EQ(nubo::core::to_rfc3339(missing->created_at), "2024-05-01T10:00:00.500Z");
}

TEST(JsonReader, RefusalsCarryPathAndPosition) {
    struct Case {
        const char* name;
        std::string text;
        const char* message;
    } cases[] = {
        {"wrong type deep in a list",
         "{\"type\":\"t\",\"payload\":1,\"created_at\":\"2024-05-01T12:00:00Z\",\"items\":[\n"
         "  {\"name\":\"a\",\"count\":1},{\"name\":\"b\",\"count\":2},\n  {\"name\":7,\"count\":3}]}",
         "$.items[2].name: expected a string, found an integer at line 3, column 11"},
        {"missing member names it, at its object",
         "{\"items\":[{\"count\":1}],\"type\":\"t\",\"payload\":1,\"created_at\":\"2024-05-01T12:00:00Z\"}",
         "$.items[0]: missing field \"name\" at line 1, column 11"},
        {"null where text is required", order_text("").replace(8, 3, "null"),
         "$.type: expected a string, found null at line 1, column 9"},
        {"not a UUID", order_text(R"(,"agent_id":"nope")"),
         "$.agent_id: expected a UUID, found a string that is not one at line 1, column 93"},
        {"not a timestamp", order_text("").replace(51, 29, "\"2024-02-30T00:00:00Z\""),
         "$.created_at: expected an RFC 3339 timestamp, found a string that is not one at line 1, column 52"},
        {"the whole value is not an object", "[1]", "$: expected an object, found an array at line 1, column 1"},
        {"a list that is an object", order_text("").replace(20, 2, "{}"),
         "$.items: expected an array, found an object at line 1, column 21"},
        {"the first error is the one reported",
         R"({"type":1,"items":{},"payload":null,"created_at":"x"})",
         "$.type: expected a string, found an integer at line 1, column 9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = json::read<Order>(c.text);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind, json::ErrorKind::data);
        EXPECT_EQ(r.error().message(), c.message);
    }
}

TEST(JsonReader, ChecksIntegerWidths) {
    struct Case {
        const char* text;
        bool (*read)(std::string_view);
        bool ok;
    } cases[] = {
        {"127", reads_as<std::int8_t>, true},
        {"128", reads_as<std::int8_t>, false},
        {"-129", reads_as<std::int8_t>, false},
        {"65535", reads_as<std::uint16_t>, true},
        {"-1", reads_as<std::uint16_t>, false},
        {"2147483647", reads_as<std::int32_t>, true},
        {"2147483648", reads_as<std::int32_t>, false},
        {"-2147483648", reads_as<std::int32_t>, true},
        {"-2147483649", reads_as<std::int32_t>, false},
        {"9223372036854775807", reads_as<std::int64_t>, true},
        {"9223372036854775808", reads_as<std::int64_t>, false},
        {"-9223372036854775808", reads_as<std::int64_t>, true},
        {"-9223372036854775809", reads_as<std::int64_t>, false},
        {"9223372036854775808", reads_as<std::uint64_t>, true},
        {"18446744073709551615", reads_as<std::uint64_t>, true},
        {"18446744073709551616", reads_as<std::uint64_t>, false},
        {"1.5", reads_as<std::int64_t>, false},
        {"1.0", reads_as<std::int64_t>, false},
        {"1e2", reads_as<std::uint32_t>, false},
        {"\"1\"", reads_as<std::int64_t>, false},
        {"true", reads_as<std::int64_t>, false},
        {"3", reads_as<double>, true},
        {"-0.25", reads_as<double>, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.read(c.text), c.ok);
    }
    EXPECT_EQ(json::read<std::int32_t>("2147483648").error().reason,
              "expected an integer from -2147483648 to 2147483647, found 2147483648");
    EXPECT_EQ(json::read<std::int64_t>("1.5").error().reason, "expected an integer, found 1.5");
    EXPECT_EQ(json::read<std::int64_t>("18446744073709551616").error().reason,
              "expected an integer from -9223372036854775808 to 9223372036854775807, found 1.8446744073709552e+19");
    EXPECT_EQ(*json::read<std::int64_t>("-9223372036854775808"), INT64_MIN);
    EXPECT_EQ(*json::read<std::uint64_t>("18446744073709551615"), UINT64_MAX);
}

TEST(JsonReader, SyntaxAndShapeFailuresAreTwoKinds) {
    EXPECT_EQ(json::read<Order>("{\"type\":").error().kind, json::ErrorKind::syntax);
    EXPECT_EQ(json::read<Order>(order_text(R"(,"type":"u")")).error().kind, json::ErrorKind::data);
    EXPECT_EQ(json::read<Order>("{}").error().kind, json::ErrorKind::data);
}

TEST(JsonReader, CallerChecksAndValuesWithoutText) {
    auto value = nlohmann::json::parse(R"({"items":[{"name":"","count":1}]})");
    json::Reader r(value);
    auto items = r.required<std::vector<Item>>("items");
    ASSERT_EQ(items.size(), 1u);
    EXPECT_TRUE(r.ok());
    if (items[0].name.empty()) r.fail("items", "names must not be empty");
    r.fail("later", "only the first refusal is kept");
    auto done = r.finish();
    ASSERT_FALSE(done);
    // No text, so no line and column.
    EXPECT_EQ(done.error().message(), "$.items: names must not be empty");

    auto list = json::read_value<std::vector<std::optional<std::int16_t>>>(nlohmann::json::parse("[1,null,70000]"));
    ASSERT_FALSE(list);
    EXPECT_EQ(list.error().message(), "$[2]: expected an integer from -32768 to 32767, found 70000");
}

TEST(JsonReader, PassesThroughResultFunctions) {
    auto read_type = [](std::string_view text) -> nubo::Result<std::string> {
        auto order = NUBO_TRY(json::read<Order>(text));
        return order.type;
    };
    auto bad = read_type("{}");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message(), "$: missing field \"type\" at line 1, column 1");
    nubo::Result<std::int64_t> converted = json::read<std::int64_t>("true");
    ASSERT_FALSE(converted);
    EXPECT_EQ(converted.error().message(), "$: expected an integer, found a boolean at line 1, column 1");
}

namespace {

// Defaulted members, a map, and the array form.
struct Limits {
    static constexpr bool kReadsArrays = true;
    std::string name;
    std::optional<std::string> note;  // may be null, may not be left out of an array
    std::vector<std::string> tags;
    std::optional<std::int64_t> cap;  // defaulted: may be left out of an array
    std::map<std::string, std::string> env;

    static Limits read_json(json::Reader& r) {
        Limits l;
        l.name = r.required<std::string>("name");
        l.note = r.optional<std::string>("note");
        l.tags = r.defaulted<std::vector<std::string>>("tags");
        l.cap = r.defaulted<std::optional<std::int64_t>>("cap");
        l.env = r.defaulted<std::map<std::string, std::string>>("env");
        return l;
    }
};

struct Exact {
    std::string id;
    static Exact read_json(json::Reader& r) {
        r.deny_unknown({"id"});
        return Exact{r.required<std::string>("id")};
    }
};

enum class Colour { red, blue };

}  // namespace

template <>
struct nubo::core::json::Decoder<Colour> {
    static void read(Slot& s, Colour& out) {
        std::string name;
        if (!s.read(name)) return;
        if (name == "red") out = Colour::red;
        else if (name == "blue") out = Colour::blue;
        else s.fail("unknown colour \"" + name + "\"");
    }
};

TEST(JsonReader, DefaultsMapsAndArrays) {
    auto full = json::read<Limits>(R"({"name":"n","note":null,"tags":["a"],"cap":null,"env":{"B":"2","A":"1"}})");
    ASSERT_TRUE(full) << full.error().message();
    EXPECT_EQ(full->tags, std::vector<std::string>{"a"});
    EXPECT_EQ(full->env, (std::map<std::string, std::string>{{"A", "1"}, {"B", "2"}}));
    auto bare = json::read<Limits>(R"({"name":"n"})");
    ASSERT_TRUE(bare);
    EXPECT_TRUE(bare->tags.empty() && bare->env.empty() && !bare->cap);
    auto array = json::read<Limits>(R"(["n",null,["t"]])");
    ASSERT_TRUE(array) << array.error().message();
    EXPECT_EQ(array->name, "n");
    EXPECT_EQ(array->tags, std::vector<std::string>{"t"});

    struct Case {
        const char* text;
        const char* message;
    } refused[] = {
        {R"({"name":"n","tags":null})", "$.tags: expected an array, found null at line 1, column 20"},
        {R"({"name":"n","env":{"A":1}})", "$.env.A: expected a string, found an integer at line 1, column 24"},
        {R"(["n"])", "$: missing field \"note\" at line 1, column 1"},
        {R"(["n",null,[],1,{},2])", "$: expected at most 5 values, found 6 at line 1, column 1"},
        {R"([1,null])", "$[0]: expected a string, found an integer at line 1, column 2"},
        // A member of the wrong type is named before one that is missing.
        {R"({"tags":7})", "$.tags: expected an array, found an integer at line 1, column 9"},
        {R"({"id":"0b5c2d6e8f1a4c3b9d2e7a6b5c4d3e2f"})", "$: missing field \"name\" at line 1, column 1"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.text);
        auto r = json::read<Limits>(c.text);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message(), c.message);
    }
    // Records that do not take arrays refuse them.
    EXPECT_EQ(json::read<Item>("[\"a\",1]").error().reason, "expected an object, found an array");
}

TEST(JsonReader, UnknownMembersDecodersAndUuidForms) {
    EXPECT_TRUE(json::read<Exact>(R"({"id":"a"})"));
    EXPECT_EQ(json::read<Exact>(R"({"id":"a","tool":1})").error().message(),
              "$.tool: unknown field \"tool\", expected \"id\" at line 1, column 18");

    EXPECT_EQ(*json::read<std::vector<Colour>>(R"(["blue","red"])"), (std::vector{Colour::blue, Colour::red}));
    EXPECT_EQ(json::read<std::vector<Colour>>(R"(["red","Red"])").error().message(),
              "$[1]: unknown colour \"Red\" at line 1, column 8");
    EXPECT_EQ(json::read<Colour>("3").error().reason, "expected a string, found an integer");

    // Only the hyphenated form, in either case.
    EXPECT_TRUE(json::read<Uuid>(R"("0B5C2D6E-8F1A-4C3B-9D2E-7a6b5c4d3e2f")"));
    for (const char* other : {R"("0b5c2d6e8f1a4c3b9d2e7a6b5c4d3e2f")", R"("{0b5c2d6e-8f1a-4c3b-9d2e-7a6b5c4d3e2f}")",
                              R"("urn:uuid:0b5c2d6e-8f1a-4c3b-9d2e-7a6b5c4d3e2f")"}) {
        SCOPED_TRACE(other);
        EXPECT_FALSE(json::read<Uuid>(other));
    }
}
