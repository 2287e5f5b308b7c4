// The effect as a host sees it through the built library: the answer to every request code,
// the exact bytes written into every text buffer, parameters, value texts and the program.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <tuple>
#include <vector>

#include "framework/request_codes.h"
#include "host/loader/plugin_library.h"
#include "recording_host.h"

using namespace quorvel::host;

namespace {

const std::string pluginPath = std::string("./") + QUORVEL_PLUGIN_FILE;

// Fill byte for every buffer handed to the effect: a byte that still holds it afterwards counts as
// unwritten.
constexpr unsigned char canary = 0xA5;
// The lead region sits before the pointer the effect receives, so a write before the start of the
// buffer shows up as a changed lead byte.
constexpr std::size_t lead = 16;  // canary bytes before the text buffer

class HostViewTest : public ::testing::Test {
protected:
    // Each test gets a fresh library and a fresh record from the library's entry, which receives
    // the recording host's callback. A failed ASSERT here ends the test before its body runs.
    void SetUp() override {
        ASSERT_TRUE(library.loaded()) << library.error();
        PluginEntry entry = library.entry();
        ASSERT_NE(entry, nullptr) << library.error();
        record = entry(RecordingHost::callback);
        ASSERT_NE(record, nullptr);
    }

    // When SetUp failed, record stays null and no close is sent. Otherwise closing must answer 1,
    // and this is the only place the close request is checked.
    void TearDown() override {
        if (record != nullptr) {
            EXPECT_EQ(send(reqClose), 1);
        }
    }

    // Every request goes through the record's own dispatch entry with the record as its first
    // argument, as a host would send it.
    std::intptr_t send(std::int32_t request, std::int32_t index = 0, std::intptr_t value = 0, void* ptr = nullptr,
                       float opt = 0.0F) {
        return record->dispatchEntry(record, request, index, value, ptr, opt);
    }

    // Sends a text request into a canary-filled buffer and answers the bytes that changed:
    // empty when nothing was written; otherwise from the first written byte to the last.
    // Fails the test when a byte before the buffer was touched.
    std::string written(std::int32_t request, std::int32_t index, std::intptr_t* answer = nullptr) {
        std::vector<unsigned char> buffer(lead + 128, canary);
        std::intptr_t ignored = 0;
        (answer != nullptr ? *answer : ignored) = send(request, index, 0, buffer.data() + lead);
        EXPECT_EQ(std::count(buffer.begin(), buffer.begin() + lead, canary), static_cast<std::ptrdiff_t>(lead))
            << "request " << request << " wrote before its buffer";
        // Trailing canary bytes are trimmed but never past lead, so a buffer left untouched gives
        // an empty string. Written zeros differ from the canary and are kept: "LDur" with its
        // terminator gives 5 bytes.
        std::size_t end = buffer.size();
        while (end > lead && buffer[end - 1] == canary) {
            --end;
        }
        return std::string(buffer.begin() + lead, buffer.begin() + static_cast<std::ptrdiff_t>(end));
    }

    // A text followed by zeros up to `size` bytes in all.
    static std::string padded(const char* text, std::size_t size) {
        // For example, padded("Default", 25) is 7 letters followed by 18 zeros, the form of a
        // fixed-size field that is written in full.
        std::string bytes(text);
        bytes.resize(size, '\0');
        return bytes;
    }

    std::string programName() {
        // The array starts zeroed, so the returned string ends at the first zero even if the
        // effect writes nothing.
        char name[32] = {};
        send(reqProgramName, 0, 0, name);
        return name;
    }

    PluginLibrary library{pluginPath};
    RecordingHost host;
    EffectRecord* record = nullptr;
};

// The effect's answer to every code from -1 to 100, with the buffers a careful host would
// pass. Codes not listed answer 0.
std::intptr_t expectedAnswer(std::int32_t request, std::intptr_t value) {
    // The total-sample-count code echoes the value it was sent, so 7 answers 7 and -5 answers -5.
    switch (request) {
    case reqIdentify:
        return 0x4E764566;  // 'NvEf'
    case reqParamAutomatable:
    case reqEffectName:
    case reqVendorText:
    case reqProductText:
        return 1;
    case reqVendorVersion:
        return 1000;
    case reqInterfaceVersion:
        return 2400;
    case reqCurrentMidiProgram:
        return -1;
    case reqTotalSampleCount:
        return value;
    default:
        return 0;
    }
}

// For each of three values, every code from -1 to 100 except close gets a zeroed 256-byte buffer.
// The layout code instead gets slot addresses. Only the layout code may touch the slots, and it
// must null both of them.
TEST_F(HostViewTest, EveryRequestCodeAnswersAsTheTableSays) {
    for (const std::intptr_t value : {std::intptr_t{0}, std::intptr_t{7}, std::intptr_t{-5}}) {
        for (std::int32_t request = -1; request <= 100; ++request) {
            if (request == reqClose) {
                continue;  // ends the effect: checked by TearDown
            }
            // The layout request gets the addresses of two slots, which it must empty.
            const bool layout = request == reqGetSpeakerLayout;
            std::vector<char> buffer(256, '\0');
            int layoutIn = 0;
            int layoutOut = 0;
            void* slots[2] = {&layoutIn, &layoutOut};
            // The value carries the address of the first slot and the pointer the address of the
            // second. Each slot points to an int, so the effect receives pointers to pointers.
            const std::intptr_t sentValue = layout ? reinterpret_cast<std::intptr_t>(&slots[0]) : value;
            void* ptr = layout ? static_cast<void*>(&slots[1]) : buffer.data();
            EXPECT_EQ(send(request, 0, sentValue, ptr, 0.0F), expectedAnswer(request, value))
                << "request " << request << " value " << value;
            EXPECT_EQ(slots[0], layout ? nullptr : &layoutIn);
            EXPECT_EQ(slots[1], layout ? nullptr : &layoutOut);
        }
        // The sweep also sends the select-program code with the values 7 and -5, yet the selection
        // must stay 0.
        EXPECT_EQ(send(reqCurrentProgram), 0) << "no program but 0 may be selected";
    }
    // The count covers the whole test: SetUp plus 3 × 101 sends and the three current-program
    // checks.
    EXPECT_EQ(host.requests.size(), 1U) << "only the version question goes to the host";
}

TEST_F(HostViewTest, TextBuffersGetExactlyTheirBytes) {
    // Titles come back as a full 9-byte field, so "LDur" is followed by five zeros. Units and
    // value texts get exactly one terminating zero, and an empty unit is a single zero byte.
    const char* titles[] = {"Tavenor", "LDur", "LAmp", "LPeriod", "RDur", "RAmp", "RPeriod"};
    const char* units[] = {"LR_Bal", "", "amp", "shift", "", "amp", "shift"};
    const char* values[] = {"50%", "Off", "1.000000", "0.000000", "Off", "1.000000", "0.000000"};
    for (std::int32_t index = 0; index < 7; ++index) {
        EXPECT_EQ(written(reqParamTitle, index), padded(titles[index], 9)) << index;
        EXPECT_EQ(written(reqParamUnit, index), padded(units[index], std::strlen(units[index]) + 1)) << index;
        EXPECT_EQ(written(reqParamValueText, index), padded(values[index], std::strlen(values[index]) + 1)) << index;
    }
    // The program name is written as a 25-byte field.
    EXPECT_EQ(written(reqProgramName, 0), padded("Default", 25));

    std::intptr_t answer = 0;
    // The effect name fills 33 bytes and the product and vendor texts fill 65. All three answer 1.
    for (const auto& [request, text, size] : {std::tuple{reqEffectName, "Tavenor", 33},
                                              {reqProductText, "Tavenor", 65},
                                              {reqVendorText, "Halvorn Media Technologies", 65}}) {
        EXPECT_EQ(written(request, 0, &answer), padded(text, size)) << "request " << request;
        EXPECT_EQ(answer, 1) << "request " << request;
    }

    // Indices past the last parameter or below zero, including the int32 extremes, must write
    // nothing and answer 0.
    const std::int32_t outside[] = {
        7, 8, -1, 1000, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()};
    for (const std::int32_t index : outside) {
        for (const std::int32_t request : {reqParamTitle, reqParamUnit, reqParamValueText}) {
            EXPECT_EQ(written(request, index, &answer), "") << "request " << request << " index " << index;
            EXPECT_EQ(answer, 0);
        }
    }

    // Values far outside 0..1 still give at most 8 characters and the zero.
    for (const float value : {1e30F, -1e30F, -1234567.0F, 123456.7F, -0.0078125F, -1.0F}) {
        for (std::int32_t index = 0; index < 7; ++index) {
            record->setParamEntry(record, index, value);
            const std::string text = written(reqParamValueText, index);
            // At least one character plus the zero, and at most 8 characters plus the zero.
            EXPECT_GE(text.size(), 2U) << value;
            EXPECT_LE(text.size(), 9U) << value << " index " << index;
            EXPECT_EQ(text.back(), '\0') << value;
        }
    }
}

TEST_F(HostViewTest, NullBuffersGetNothingAndNameRequestsAnswerZero) {
    // With a null buffer every text request answers 0, including the name requests that answer 1
    // when given a buffer.
    for (const std::int32_t request : {reqRenameProgram, reqProgramName}) {
        EXPECT_EQ(send(request, 0, 0, nullptr), 0);
    }
    for (std::int32_t index = -1; index <= 7; ++index) {
        for (const std::int32_t request : {reqParamUnit, reqParamValueText, reqParamTitle}) {
            EXPECT_EQ(send(request, index, 0, nullptr), 0);
        }
    }
    for (const std::int32_t request : {reqEffectName, reqVendorText, reqProductText}) {
        EXPECT_EQ(send(request, 0, 0, nullptr), 0) << "request " << request;
    }
    EXPECT_EQ(programName(), "Default") << "renaming to a null text changes nothing";

    // Layout request: only the slots that exist are written.
    int layout = 0;
    // Only the pointer slot is given (value 0). It is nulled and the call answers 0.
    void* slot = &layout;
    EXPECT_EQ(send(reqGetSpeakerLayout, 0, 0, &slot), 0);
    EXPECT_EQ(slot, nullptr);
    slot = &layout;
    // Only the value slot is given. With neither slot, the call must still answer 0.
    EXPECT_EQ(send(reqGetSpeakerLayout, 0, reinterpret_cast<std::intptr_t>(&slot), nullptr), 0);
    EXPECT_EQ(slot, nullptr);
    EXPECT_EQ(send(reqGetSpeakerLayout, 0, 0, nullptr), 0);
}

TEST_F(HostViewTest, ParametersAreStoredUnclampedAndShownWithExactRounding) {
    const float defaults[] = {0.5F, 0.0F, 1.0F, 0.0F, 0.0F, 1.0F, 0.0F};
    for (std::int32_t index = 0; index < 7; ++index) {
        EXPECT_EQ(record->getParamEntry(record, index), defaults[index]) << index;
    }
    // Reading an index outside 0..6 answers -1, and writing one leaves all seven parameters as
    // they were.
    EXPECT_EQ(record->getParamEntry(record, 7), -1.0F);
    EXPECT_EQ(record->getParamEntry(record, -1), -1.0F);
    record->setParamEntry(record, 7, 0.25F);
    record->setParamEntry(record, -1, 0.25F);
    for (std::int32_t index = 0; index < 7; ++index) {
        EXPECT_EQ(record->getParamEntry(record, index), defaults[index]) << "an outside write changed " << index;
    }

    struct Case {
        std::int32_t index;
        float value;
        const char* text;
    };
    // clang-format off
    const Case cases[] = {
        {0, 0.125F, "13%"},        {0, 0.37F, "37%"},         {0, 1.5F, "150%"},       {0, -0.25F, "-25%"},
        {0, 2e6F, "Huge!"},        {1, 0.5F, "Off"},          {1, 0.51F, "On"},        {4, 1.0F, "On"},
        {4, -3.0F, "Off"},         {2, 0.0078125F, "0.007813"}, {3, 0.25F, "0.250000"}, {5, -0.25F, "-0.25000"},
        {6, 12345678.0F, "12345678"}, {6, 1e30F, "Huge!"},
    };
    // clang-format on
    for (const Case& c : cases) {
        // Values are read back exactly as written, so 1.5 and -0.25 on index 0 are not clamped.
        // The percentage rounds 0.125 to "13%". The switches are "Off" at 0.5 and "On" at 0.51.
        record->setParamEntry(record, c.index, c.value);
        EXPECT_EQ(record->getParamEntry(record, c.index), c.value);
        // The 9-byte array holds at most 8 characters plus the zero, as with "12345678".
        char text[9] = {};
        // The value-text request answers 0 even though it writes the text.
        EXPECT_EQ(send(reqParamValueText, c.index, 0, text), 0);
        EXPECT_STREQ(text, c.text) << "index " << c.index << " value " << c.value;
    }
}

TEST_F(HostViewTest, OnlyTheOneProgramIsSelectedAndItsNameKeeps24Characters) {
    using Limits = std::numeric_limits<std::int32_t>;
    // Any value other than 0, including the int32 extremes, leaves program 0 current. Selecting 0
    // answers 0 as well.
    for (const std::intptr_t value : {std::intptr_t{-1}, std::intptr_t{1}, std::intptr_t{99},
                                      std::intptr_t{Limits::min()}, std::intptr_t{Limits::max()}}) {
        EXPECT_EQ(send(reqSelectProgram, 0, value), 0);
        EXPECT_EQ(send(reqCurrentProgram), 0) << "request 2 with " << value;
    }
    EXPECT_EQ(send(reqSelectProgram, 0, 0), 0);
    EXPECT_EQ(send(reqCurrentProgram), 0);

    char longName[] = "A program name of thirty chars";
    // Renaming answers 0, and a 30-character name keeps only its first 24 characters.
    EXPECT_EQ(send(reqRenameProgram, 0, 0, longName), 0);
    EXPECT_EQ(programName(), std::string(longName, 24));
    char shortName[] = "Warm";
    send(reqRenameProgram, 0, 0, shortName);
    // The 24-character field plus its terminator gives 25 bytes, so "Warm" is followed by 21
    // zeros, which also clears the tail of the longer name before it.
    EXPECT_EQ(written(reqProgramName, 0), padded("Warm", 25));
}

}  // namespace
