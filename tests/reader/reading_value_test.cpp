#include "hardware/reading_value.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

TEST(ReadingValue, ParsesTheLeadingNumberOrNothing) {
    struct Case {
        std::string text;
        std::optional<float> expected;
    };
    const Case cases[] = {
        {"42", 42.0f},
        {"  12.5 kB", 12.5f},        // meminfo style: number, blank, unit
        {"12abc", 12.0f},
        {"-273150", -273150.0f},
        {"+7", 7.0f},
        {"1e3", 1000.0f},
        {"0.1", 0.1f},
        {"0x12", 18.0f},             // hexadecimal words are read as such
        {"0XfF", 255.0f},
        {"-0x10", -16.0f},
        {"0x", 0.0f},                // the 0 before the x is the number
        {"0xg", 0.0f},
        {"0xFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF", std::nullopt},  // beyond float range
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"abc", std::nullopt},
        {"unavailable", std::nullopt},
        {"--5", std::nullopt},
        {"1e40", std::nullopt},      // overflow
        {"-1e40", std::nullopt},
        {"1e-50", std::nullopt},     // underflow
        {"1e-40", std::nullopt},     // below the normal range: underflow too
        {"-1e-39", std::nullopt},
        {"1.2e-38", 1.2e-38f},       // just above it
        {"0.0", 0.0f},
        {".5", 0.5f},
        {"nan", std::nullopt},       // JSON cannot hold these: left out
        {"inf", std::nullopt},
        {"-Infinity", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto got = parseReading(c.text);
        ASSERT_EQ(got.has_value(), c.expected.has_value()) << '"' << c.text << '"';
        if (got) {
            EXPECT_FLOAT_EQ(*got, *c.expected) << '"' << c.text << '"';
        }
    }
}
