// Values through a real server: every parameter type goes in as a bound parameter and comes
// back out of a row, and reading a row fails by naming the column.
#include "core/db/pool.hpp"
#include "core/tests/support/database.hpp"
#include "core/tests/support/run.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/uuid/uuid_generators.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <functional>
#include <limits>

namespace nubo::core::db {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

using nubo::testing::test_io;

template <class T>
T run(Task<T> task) {
    return nubo::testing::run_task(std::move(task));
}

class DbValues : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        pool_ = new Pool(nubo::testing::open_pool(nubo::testing::fresh_database()));
    }
    static void TearDownTestSuite() {
        delete pool_;
        pool_ = nullptr;
    }

    // Sends the value as $1 and reads it back as the same type.
    template <class T>
    static T round_trip(const T& value) {
        auto r = run(pool_->with([&](Conn& c) { return c.query_scalar<T>("SELECT $1", value); }));
        EXPECT_TRUE(r) << r.error().what();
        return r ? *r : T{};
    }

    // The type PostgreSQL saw for $1.
    template <class T>
    static std::string type_of(const T& value) {
        auto r = run(pool_->with([&](Conn& c) { return c.query_scalar<std::string>("SELECT pg_typeof($1)::text", value); }));
        EXPECT_TRUE(r) << r.error().what();
        return r ? *r : "";
    }

    static Pool* pool_;
};

Pool* DbValues::pool_ = nullptr;

Timestamp at(year_month_day day, microseconds since_midnight) { return sys_days(day) + since_midnight; }

TEST_F(DbValues, ScalarsRoundTrip) {
    for (std::string s : {std::string(), std::string("plain"), std::string("quote ' \" and \\ slash"),
                          std::string("ünïcödé ✓ 𝄞"), std::string("line\nbreak\ttab")}) {
        EXPECT_EQ(round_trip(s), s);
    }
    EXPECT_EQ(run(pool_->with([](Conn& c) { return c.query_scalar<std::string>("SELECT $1", std::string_view("a view")); }))
                  .value(),
              "a view");
    EXPECT_EQ(run(pool_->with([](Conn& c) { return c.query_scalar<std::string>("SELECT $1", "literal"); })).value(),
              "literal");

    EXPECT_TRUE(round_trip(true));
    EXPECT_FALSE(round_trip(false));
    EXPECT_EQ(round_trip(std::numeric_limits<std::int16_t>::min()), std::numeric_limits<std::int16_t>::min());
    EXPECT_EQ(round_trip(std::numeric_limits<std::int16_t>::max()), std::numeric_limits<std::int16_t>::max());
    EXPECT_EQ(round_trip(std::numeric_limits<std::int32_t>::min()), std::numeric_limits<std::int32_t>::min());
    EXPECT_EQ(round_trip(std::numeric_limits<std::int64_t>::min()), std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(round_trip(std::numeric_limits<std::int64_t>::max()), std::numeric_limits<std::int64_t>::max());

    for (double d : {0.1, -1e300, 5e-324, 123456789.123456789, std::numeric_limits<double>::infinity(),
                     -std::numeric_limits<double>::infinity()}) {
        EXPECT_EQ(round_trip(d), d);
    }
    EXPECT_TRUE(std::isnan(round_trip(std::numeric_limits<double>::quiet_NaN())));

    auto id = boost::uuids::random_generator()();
    EXPECT_EQ(round_trip(id), id);
    EXPECT_EQ(round_trip(boost::uuids::uuid{}), boost::uuids::uuid{});

    // The server sees the intended types, so SQL needs no casts.
    EXPECT_EQ(type_of(std::string("x")), "text");
    EXPECT_EQ(type_of(std::int16_t{1}), "smallint");
    EXPECT_EQ(type_of(1), "integer");
    EXPECT_EQ(type_of(std::int64_t{1}), "bigint");
    EXPECT_EQ(type_of(1.5), "double precision");
    EXPECT_EQ(type_of(id), "uuid");
    EXPECT_EQ(type_of(nlohmann::json::object()), "jsonb");
    EXPECT_EQ(type_of(std::vector<std::uint8_t>{}), "bytea");
    EXPECT_EQ(type_of(std::vector<boost::uuids::uuid>{}), "uuid[]");
    EXPECT_EQ(type_of(Timestamp{}), "timestamp with time zone");
}

TEST_F(DbValues, TimestampsKeepMicroseconds) {
    std::vector<Timestamp> cases = {
        Timestamp{},
        at(2024y / February / 29, 23h + 59min + 59s + 999999us),
        at(1969y / December / 31, 23h + 59min + 59s + 1us),  // before 1970: negative counts
        at(1y / January / 1, 0us),
        at(9999y / December / 31, 12h + 1us),
        Timestamp(sys_days(0y / January / 1)) + 1us,  // 1 BC
    };
    for (auto t : cases) EXPECT_EQ(round_trip(t), t) << t.time_since_epoch().count();

    // A system_clock time is cut to whole microseconds, also before 1970.
    auto precise = system_clock::time_point(sys_days(2023y / May / 5)) + 123456789ns;
    EXPECT_EQ(round_trip(precise), system_clock::time_point(sys_days(2023y / May / 5)) + 123456us);
    EXPECT_EQ(round_trip(system_clock::time_point(-1ns)), system_clock::time_point(-1us));

    // Whatever zone the session writes in, the instant is the same.
    auto t = at(2024y / March / 10, 6h + 30min + 15s + 250us);
    for (std::string zone : {"Asia/Kolkata", "America/St_Johns", "Pacific/Kiritimati", "UTC"}) {
        auto r = run(pool_->with([&](Conn& c) -> Result<Timestamp> {
            c.restore_settings_on_release();
            if (auto s = c.exec("SELECT set_config('TimeZone', $1, false)", zone); !s) return std::unexpected(s.error());
            return c.query_scalar<Timestamp>("SELECT $1", t);
        }));
        ASSERT_TRUE(r) << r.error().what();
        EXPECT_EQ(*r, t) << zone;
    }
    // A timestamp without zone reads as UTC.
    auto naive = run(pool_->with([](Conn& c) {
        return c.query_scalar<Timestamp>("SELECT TIMESTAMP '2020-01-02 03:04:05.06'");
    }));
    ASSERT_TRUE(naive) << naive.error().what();
    EXPECT_EQ(*naive, at(2020y / January / 2, 3h + 4min + 5s + 60000us));
}

TEST_F(DbValues, JsonAndBytes) {
    auto doc = nlohmann::json::parse(R"({"b": [1, 2.5, null, true], "a": {"deep": "ünï \"q\""}, "big": 9007199254740993})");
    EXPECT_EQ(round_trip(doc), doc);
    EXPECT_EQ(round_trip(nlohmann::json("just text")), nlohmann::json("just text"));
    // JSON null is a value, not SQL NULL.
    auto is_null = run(pool_->with([](Conn& c) {
        return c.query_scalar<bool>("SELECT $1 IS NULL", nlohmann::json(nullptr));
    }));
    EXPECT_FALSE(is_null.value());

    std::vector<std::uint8_t> all(256);
    for (int i = 0; i < 256; ++i) all[i] = static_cast<std::uint8_t>(i);
    EXPECT_EQ(round_trip(all), all);
    EXPECT_EQ(round_trip(std::vector<std::uint8_t>{}), std::vector<std::uint8_t>{});
    // The older escape output is read too.
    auto escaped = run(pool_->with([&](Conn& c) -> Result<std::vector<std::uint8_t>> {
        c.restore_settings_on_release();
        if (auto s = c.exec_script("SET bytea_output = 'escape'"); !s) return std::unexpected(s.error());
        return c.query_scalar<std::vector<std::uint8_t>>("SELECT $1", all);
    }));
    ASSERT_TRUE(escaped) << escaped.error().what();
    EXPECT_EQ(*escaped, all);
}

TEST_F(DbValues, ArraysRoundTrip) {
    std::vector<std::string> texts = {"", "NULL", "null", "a,b", "{x}", "quote\"", "back\\slash", " spaced ", "ü"};
    EXPECT_EQ(round_trip(texts), texts);
    EXPECT_EQ(round_trip(std::vector<std::string>{}), std::vector<std::string>{});
    std::vector<boost::uuids::uuid> ids = {boost::uuids::random_generator()(), boost::uuids::uuid{}};
    EXPECT_EQ(round_trip(ids), ids);
    EXPECT_EQ(round_trip(std::vector<std::int16_t>{-1, 0, 32767}), (std::vector<std::int16_t>{-1, 0, 32767}));
    EXPECT_EQ(round_trip(std::vector<std::int32_t>{-5, 7}), (std::vector<std::int32_t>{-5, 7}));
    EXPECT_EQ(round_trip(std::vector<std::int64_t>{std::numeric_limits<std::int64_t>::min()}),
              (std::vector<std::int64_t>{std::numeric_limits<std::int64_t>::min()}));

    // An array parameter works where SQL wants a set.
    auto n = run(pool_->with([&](Conn& c) {
        return c.query_scalar<std::int64_t>("SELECT count(*) FROM unnest($1::text[]) AS t WHERE t = ANY($2)",
                                            texts, std::vector<std::string>{"a,b", "{x}", "missing"});
    }));
    EXPECT_EQ(n.value(), 2);

    // Arrays with other bounds, and what cannot be a flat list.
    auto bounds = run(pool_->with([](Conn& c) {
        return c.query_scalar<std::vector<std::int32_t>>("SELECT '[0:1]={4,5}'::int4[]");
    }));
    EXPECT_EQ(bounds.value(), (std::vector<std::int32_t>{4, 5}));
    for (const char* sql : {"SELECT ARRAY['a', NULL]", "SELECT ARRAY[ARRAY['a'], ARRAY['b']]"}) {
        auto r = run(pool_->with([&](Conn& c) { return c.query_scalar<std::vector<std::string>>(sql); }));
        ASSERT_FALSE(r) << sql;
        EXPECT_NE(r.error().message().find("column \"array\""), std::string::npos) << r.error().message();
    }
}

TEST_F(DbValues, OptionalsAreTypedNulls) {
    auto row = run(pool_->with([](Conn& c) {
        return c.query_one(
            "SELECT $1 AS t, $2 AS i, $3 AS u, $4 AS ts, $5 AS j, $6 AS b, $7 AS a, pg_typeof($3)::text AS ut, "
            "$8 AS present",
            std::optional<std::string>{}, std::optional<std::int64_t>{}, std::optional<boost::uuids::uuid>{},
            std::optional<Timestamp>{}, std::optional<nlohmann::json>{}, std::optional<std::vector<std::uint8_t>>{},
            std::optional<std::vector<std::string>>{}, std::optional<std::int32_t>{7});
    }));
    ASSERT_TRUE(row) << row.error().what();
    EXPECT_EQ(row->get_opt<std::string>("t"), std::nullopt);
    EXPECT_EQ(row->get_opt<std::int64_t>("i"), std::nullopt);
    EXPECT_EQ(row->get_opt<boost::uuids::uuid>("u"), std::nullopt);
    EXPECT_EQ(row->get_opt<Timestamp>("ts"), std::nullopt);
    EXPECT_EQ(row->get_opt<nlohmann::json>("j"), std::nullopt);
    EXPECT_EQ(row->get_opt<std::vector<std::uint8_t>>("b"), std::nullopt);
    EXPECT_EQ(row->get<std::optional<std::vector<std::string>>>("a"), std::nullopt);
    EXPECT_TRUE(row->is_null("t"));
    EXPECT_EQ(row->get<std::string>("ut"), "uuid");
    EXPECT_EQ(row->get_opt<std::int32_t>("present"), 7);
    EXPECT_EQ(row->get<std::int32_t>(8), 7);
    EXPECT_TRUE(row->has("present"));
    EXPECT_FALSE(row->has("absent"));
    // A column the query left out reads like NULL; one that is there must still read as asked.
    EXPECT_EQ(row->get_if_selected<std::int32_t>("present"), 7);
    EXPECT_EQ(row->get_if_selected<std::int32_t>("absent"), std::nullopt);
    EXPECT_EQ(row->get_if_selected<std::string>("t"), std::nullopt);
    EXPECT_THROW(row->get_if_selected<boost::uuids::uuid>("ut"), nubo::core::db::DecodeError);
}

TEST_F(DbValues, RowErrorsNameTheColumn) {
    auto row = run(pool_->with([](Conn& c) {
        return c.query_one("SELECT 'abc'::text AS word, NULL::int AS nothing, 70000 AS big, 'x' AS \"Mixed\"");
    }));
    ASSERT_TRUE(row) << row.error().what();
    struct Case {
        std::function<void()> read;
        std::string expected;
    };
    std::vector<Case> cases = {
        {[&] { row->get<std::int32_t>("missing"); }, "no column \"missing\" in the result"},
        {[&] { row->get<std::int32_t>("nothing"); }, "column \"nothing\" is NULL"},
        {[&] { row->get<std::int32_t>("word"); }, "column \"word\" is not a 32-bit integer"},
        {[&] { row->get<std::int16_t>("big"); }, "column \"big\" is out of range for a 16-bit integer"},
        {[&] { row->get<boost::uuids::uuid>("word"); }, "column \"word\" is not a UUID"},
        {[&] { row->get<Timestamp>("word"); }, "column \"word\" is not a timestamp in ISO form"},
        {[&] { row->get<nlohmann::json>("word"); }, "column \"word\" is not valid JSON"},
        {[&] { row->get<std::string>("mixed"); }, "no column \"mixed\" in the result"},  // names are exact
        {[&] { row->get<std::string>(9); }, "no column 9 in the result, which has 4"},
    };
    for (const auto& c : cases) {
        try {
            c.read();
            ADD_FAILURE() << "no error for: " << c.expected;
        } catch (const DecodeError& e) {
            EXPECT_EQ(e.error().message(), c.expected);
        }
    }
    EXPECT_EQ(row->get<std::string>("Mixed"), "x");
    auto as_value = row->try_get<std::int32_t>("word");
    ASSERT_FALSE(as_value);
    EXPECT_EQ(as_value.error().message(), "column \"word\" is not a 32-bit integer");
}

TEST_F(DbValues, UnsendableValuesAreRefused) {
    // A NUL would cut the text short on the way to the server; the statement must fail instead.
    auto r = run(pool_->with([](Conn& c) {
        return c.query_scalar<std::string>("SELECT $1", std::string("before\0after", 12));
    }));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "parameter $1 contains a NUL character, which text cannot hold");

    auto in_array = run(pool_->with([](Conn& c) {
        return c.exec("SELECT $1, $2", 1, std::vector<std::string>{std::string("a\0b", 3)});
    }));
    ASSERT_FALSE(in_array);
    EXPECT_EQ(in_array.error().message(), "parameter $2 contains a NUL character, which text cannot hold");

    auto bad_json = run(pool_->with([](Conn& c) {
        return c.exec("SELECT $1", nlohmann::json(std::string("\xff\xfe")));
    }));
    ASSERT_FALSE(bad_json);
    EXPECT_EQ(bad_json.error().message(), "parameter $1 is JSON with text that is not valid UTF-8");
}

TEST_F(DbValues, ValuesAreNeverSpliced) {
    // Text that would be harmful as SQL stays a value.
    std::string hostile = "x'); DROP TABLE victims; --";
    auto r = run(pool_->transact([&](Tx& tx) -> Result<std::string> {
        if (auto c = tx.exec("CREATE TEMP TABLE victims (name text) ON COMMIT DROP"); !c) return std::unexpected(c.error());
        if (auto c = tx.exec("INSERT INTO victims (name) VALUES ($1)", hostile); !c) return std::unexpected(c.error());
        return tx.query_scalar<std::string>("SELECT name FROM victims");
    }));
    ASSERT_TRUE(r) << r.error().what();
    EXPECT_EQ(*r, hostile);
}

}  // namespace
}  // namespace nubo::core::db
