// Record identifiers: the text of an id value and the rewriting of numeric id-like members.
#include "lib/record_ids.hpp"

#include <gtest/gtest.h>

using nlohmann::json;
using tnv::id_to_string;
using tnv::normalize_ids;

// Feeds two tables through id_to_string and normalize_ids and compares the results with
// expectations written out by hand. Inputs are JSON texts parsed at run time, so the parser picks
// integer or double. The first table fixes how one value becomes an id text, or none; the second
// fixes which members of a document are rewritten to such a text, at what depth, and what stays as
// it was.
TEST(IdToString, TableOfCases) {
    struct Case {
        const char* json_text; // parsed, so the reader decides integer or double
        std::optional<std::string> text;
    };
    // In these rows doubles keep a decimal form with at least one fraction digit from 0.00001 up
    // to 1.5e15, and switch to an exponent at 0.000001 and at 1e16. An empty text gives no id,
    // while a single blank does.
    const std::vector<Case> cases = {
        {"42", "42"},
        {"0", "0"},
        {"-7", "-7"},
        {"18446744073709551615", "18446744073709551615"},
        {"-9223372036854775808", "-9223372036854775808"},
        // Beyond 64 bits the reader holds a double.
        {"18446744073709551616", "1.8446744073709552e+19"},
        {"1.5", "1.5"},
        {"3.0", "3.0"},
        {"0.0", "0.0"},
        {"-0.0", "-0.0"},
        {"-2.5", "-2.5"},
        {"12.34", "12.34"},
        {"0.5", "0.5"},
        {"0.1", "0.1"},
        {"0.00001", "0.00001"},
        {"0.000012", "0.000012"},
        {"0.000001", "1e-6"},
        {"1.25e-7", "1.25e-7"},
        {"1e15", "1000000000000000.0"},
        {"1.5e15", "1500000000000000.0"},
        {"123456789012345.6", "123456789012345.6"},
        {"1e16", "1e+16"},
        {"1.5e16", "1.5e+16"},
        {"1e21", "1e+21"},
        {"-1e21", "-1e+21"},
        {"1.7976931348623157e308", "1.7976931348623157e+308"},
        {"5e-324", "5e-324"},
        {"\"abc\"", "abc"},
        {"\" \"", " "},
        {"\" a1 \"", " a1 "},
        {"\"\"", std::nullopt},
        {"null", std::nullopt},
        {"true", std::nullopt},
        {"false", std::nullopt},
        {"[1]", std::nullopt},
        {"{\"id\":1}", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json_text);
        // Both sides are optionals, so an empty text returned where no id is due fails the row.
        EXPECT_EQ(id_to_string(json::parse(c.json_text)), c.text);
    }
}

TEST(NormalizeIds, TableOfCases) {
    struct Case {
        const char* in;
        const char* out;
    };
    const std::vector<Case> cases = {
        {R"({"id":12,"opId":5,"start":540})", R"({"id":"12","opId":"5","start":540})"},
        {R"({"op_id":1,"apptId":2.5,"appt_id":-3,"patientId":4,"patient_id":5e20})",
         R"({"op_id":"1","apptId":"2.5","appt_id":"-3","patientId":"4","patient_id":"5e+20"})"},
        {R"({"items":[{"apptId":7},{"patient_id":-3}]})",
         R"({"items":[{"apptId":"7"},{"patient_id":"-3"}]})"},
        // Only the exact member names count.
        {R"({"ID":1,"Id":2,"opid":3,"appointmentId":4,"ids":5})",
         R"({"ID":1,"Id":2,"opid":3,"appointmentId":4,"ids":5})"},
        {R"({"id":true})", R"({"id":true})"},
        {R"({"id":null})", R"({"id":null})"},
        {R"({"id":"x"})", R"({"id":"x"})"},
        // An id-like member holding a container is visited too.
        {R"({"id":{"id":9,"n":1}})", R"({"id":{"id":"9","n":1}})"},
        {R"({"patient_id":[{"id":1},2]})", R"({"patient_id":[{"id":"1"},2]})"},
        {R"([{"id":1},{"id":2},3])", R"([{"id":"1"},{"id":"2"},3])"},
        {"17", "17"},
        {R"("s")", R"("s")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        json v = json::parse(c.in);
        normalize_ids(v);
        EXPECT_EQ(v, json::parse(c.out));
        // The JSON library takes 1 and 1.0 as equal values, so the printed forms are compared too:
        // they tell an integer turned into a double from one left alone.
        EXPECT_EQ(v.dump(), json::parse(c.out).dump());
    }
}
