/*
 * Follows a sensor key from request to number. The codec tests fix the byte formats, the
 * SMCMonitor tests use a fake controller that records each request, and the HwmonSMCClient tests
 * answer the same keys from sensor files in a HostFixture. A read takes two steps through
 * callStructMethod: command 9 asks for a key's size and type, command 5 for its bytes. The monitor
 * then checks type, length and, for the disk, range, and returns an empty optional when something
 * does not fit.
 */
#include "HostFixture.h"
#include "platform/MainThread.h"
#include "system/HwmonSMCClient.h"
#include "system/SMCMonitor.h"

#include <gtest/gtest.h>

#include <map>

namespace {

// A controller that knows a few keys, answering like the kernel's user
// client, and counts the calls it gets.
class FakeController final : public SMCUserClient {
public:
    // The reported size is stored apart from the bytes so that a test can make the controller
    // announce a size its data does not have.
    struct Key {
        QString type;
        std::vector<std::uint8_t> bytes;
        std::uint32_t reportedSize;
    };
    std::map<QString, Key> keys;
    // Requests in order of arrival, decoded, so tests can check both how many were sent and what
    // each carried.
    std::vector<SMCParamBlock> calls;

    void add(const QString& key, const QString& type, std::vector<std::uint8_t> bytes) {
        // The size is taken before the move, which may leave the vector empty.
        const auto n = static_cast<std::uint32_t>(bytes.size());
        keys[key] = {type, std::move(bytes), n};
    }

    // Answers one request from the key table. An unknown key still returns true: the call itself
    // worked, and the refusal travels in the reply's result field.
    bool callStructMethod(std::uint32_t selector, const SMCParamBlock::Raw& in, SMCParamBlock::Raw& out) override {
        EXPECT_EQ(selector, 2u);
        const SMCParamBlock req = SMCParamBlock::decode(in);
        calls.push_back(req);
        SMCParamBlock reply;
        auto it = keys.begin();
        // The request carries only the packed key, so each name is packed the same way and
        // compared until one fits.
        while (it != keys.end() && SMCMonitor::encodeKey(it->first) != req.key)
            ++it;
        if (it == keys.end()) {
            reply.result = 132;
        } else if (req.command == 9) {
            reply.dataSize = it->second.reportedSize;
            reply.dataType = SMCMonitor::encodeKey(it->second.type);
            // Distinct values, so the test can tell that the second request hands back exactly
            // these four bytes.
            reply.dataAttributes = {0xd0, 1, 2, 3};
        } else if (req.command == 5) {
            // The reply has room for 32 bytes, so a key must not be added with more.
            std::copy(it->second.bytes.begin(), it->second.bytes.end(), reply.bytes.begin());
        }
        out = reply.encode();
        return true;
    }
};

// The monitor owns the controller; the raw pointer stays usable for as long as this struct lives.
// Members are initialised in the order they are declared, so controller must stand before smc,
// which takes it over.
struct Monitor {
    FakeController* controller = new FakeController;
    SMCMonitor smc{std::unique_ptr<SMCUserClient>(controller)};
};

}  // namespace

TEST(SMCCodec, KeysAndTypesPackHighByteFirst) {
    // One byte for each character: T is 54, C is 43, 0 is 30 and P is 50 in hex, giving
    // 0x54433050.
    EXPECT_EQ(SMCMonitor::encodeKey(QStringLiteral("TC0P")), 0x54433050u);
    EXPECT_EQ(SMCMonitor::decodeType(0x73703738u), QStringLiteral("sp78"));
    EXPECT_EQ(SMCMonitor::decodeType(0x66706532u), QStringLiteral("fpe2"));
    // One bad byte, here F0, empties the whole text instead of dropping a single character.
    EXPECT_EQ(SMCMonitor::decodeType(0x73F03738u), QString()) << "a byte above ASCII decodes to empty text";
}

TEST(SMCCodec, ParameterBlockLayoutIsEightyBytesLittleEndian) {
    SMCParamBlock b;
    b.key = 0x54433050;
    b.versionRelease = 0x0102;
    b.dataSize = 2;
    b.dataType = 0x73703738;
    b.dataAttributes = {0xd0, 0xa1, 0xa2, 0xa3};
    b.result = 7;
    b.status = 8;
    b.command = 5;
    b.data32 = 0x11223344;
    b.bytes[0] = 0x1a;
    b.bytes[31] = 0xee;
    const auto raw = b.encode();
    ASSERT_EQ(raw.size(), 80u);
    // The key's number is stored low byte first, so "TC0P" lies in the block backwards: 50 30 43
    // 54.
    EXPECT_EQ((std::vector<std::uint8_t>{raw[0], raw[1], raw[2], raw[3]}), (std::vector<std::uint8_t>{0x50, 0x30, 0x43, 0x54}));
    EXPECT_EQ(raw[8], 0x02);
    EXPECT_EQ(raw[9], 0x01);
    EXPECT_EQ(raw[28], 2);
    EXPECT_EQ(raw[32], 0x38);
    EXPECT_EQ(raw[35], 0x73);
    EXPECT_EQ(raw[36], 0xd0);
    EXPECT_EQ(raw[39], 0xa3);
    EXPECT_EQ(raw[40], 7);
    EXPECT_EQ(raw[41], 8);
    EXPECT_EQ(raw[42], 5);
    // Byte 43 is a gap between the command at 42 and data32 at 44, and has to be written as zero.
    EXPECT_EQ(raw[43], 0);
    EXPECT_EQ(raw[44], 0x44);
    EXPECT_EQ(raw[47], 0x11);
    EXPECT_EQ(raw[48], 0x1a);
    EXPECT_EQ(raw[79], 0xee);
    // Encoding the decoded block again compares all 80 bytes at once, so a field lost by decode
    // would show up here.
    const SMCParamBlock back = SMCParamBlock::decode(raw);
    EXPECT_EQ(back.encode(), raw);
}

TEST(SMCCodec, FixedPointValues) {
    // sp78 is a signed 16-bit number in steps of 1/256: 0x1A80 is 6784, and 6784 / 256 = 26.5.
    // 0xFF00 is -256 and gives -1.
    EXPECT_DOUBLE_EQ(SMCMonitor::decodeSP78(0x1A, 0x80), 26.5);
    EXPECT_DOUBLE_EQ(SMCMonitor::decodeSP78(0xFF, 0x00), -1.0);
    // fpe2 is unsigned in steps of a quarter: 0x1F40 is 8000, and 8000 / 4 = 2000. The highest
    // value, 65535 / 4 = 16383.75, loses its fraction.
    EXPECT_EQ(SMCMonitor::decodeFPE2(0x1F, 0x40), 2000);
    EXPECT_EQ(SMCMonitor::decodeFPE2(0xFF, 0xFF), 16383);
    // Encoding clamps to the format's range: a broken sensor's 300 °C or a
    // negative fan never wraps around.
    const struct {
        double in;
        std::array<std::uint8_t, 2> sp78;
    } temps[] = {{26.5, {0x1A, 0x80}}, {-1.0, {0xFF, 0x00}}, {300.0, {0x7F, 0xFF}}, {-500.0, {0x80, 0x00}}};
    for (const auto& t : temps)
        EXPECT_EQ(SMCMonitor::encodeSP78(t.in), t.sp78) << t.in;
    EXPECT_EQ(SMCMonitor::encodeFPE2(2000), (std::array<std::uint8_t, 2>{0x1F, 0x40}));
    EXPECT_EQ(SMCMonitor::encodeFPE2(1e9), (std::array<std::uint8_t, 2>{0xFF, 0xFF}));
    EXPECT_EQ(SMCMonitor::encodeFPE2(-5), (std::array<std::uint8_t, 2>{0x00, 0x00}));
}

TEST(SMCMonitor, ReadKeyAsksInfoThenBytesCarryingTypeAndAttributes) {
    Monitor m;
    m.controller->add(QStringLiteral("TC0P"), QStringLiteral("sp78"), {0x1A, 0x80});
    const auto v = m.smc.readKey(QStringLiteral("TC0P"));
    ASSERT_TRUE(v);
    EXPECT_EQ(v->dataType, QStringLiteral("sp78"));
    EXPECT_EQ(v->dataSize, 2);
    EXPECT_EQ(v->bytes, (std::vector<std::uint8_t>{0x1A, 0x80}));
    ASSERT_EQ(m.controller->calls.size(), 2u);
    EXPECT_EQ(m.controller->calls[0].command, 9);
    // The first request cannot know the size and sends 0. The second repeats the size, type and
    // attributes from the first reply.
    EXPECT_EQ(m.controller->calls[0].dataSize, 0u);
    EXPECT_EQ(m.controller->calls[1].command, 5);
    EXPECT_EQ(m.controller->calls[1].dataSize, 2u);
    EXPECT_EQ(m.controller->calls[1].dataType, 0x73703738u);
    EXPECT_EQ(m.controller->calls[1].dataAttributes, (std::array<std::uint8_t, 4>{0xd0, 1, 2, 3}));
    // Placed after the checks on calls, so that requests it sends cannot upset the count of two.
    EXPECT_EQ(m.smc.readTemperature(QStringLiteral("TC0P")), 26.5);
}

TEST(SMCMonitor, SizesOutsideOneToThirtyTwoStopBeforeTheSecondCall) {
    // The nearest sizes on either side of the allowed range. Each gets its own Monitor, so the
    // count starts at zero and one call means that only command 9 was sent.
    for (std::uint32_t size : {0u, 33u}) {
        Monitor m;
        m.controller->add(QStringLiteral("TC0P"), QStringLiteral("sp78"), {0x1A, 0x80});
        m.controller->keys[QStringLiteral("TC0P")].reportedSize = size;
        EXPECT_FALSE(m.smc.readKey(QStringLiteral("TC0P"))) << size;
        EXPECT_EQ(m.controller->calls.size(), 1u) << size;
    }
}

TEST(SMCMonitor, WithoutConnectionNothingIsAsked) {
    // A null client is a valid state: each read gives an empty optional instead of using the
    // pointer.
    SMCMonitor smc(nullptr);
    EXPECT_FALSE(smc.readKey(QStringLiteral("TC0P")));
    EXPECT_FALSE(smc.diskTemperature());
    EXPECT_FALSE(smc.fanRPM(0));
}

TEST(SMCMonitor, TypeAndLengthChecks) {
    Monitor m;
    // One byte is a permitted size, so readKey lets it pass; readTemperature has to refuse it, as
    // sp78 needs two.
    m.controller->add(QStringLiteral("TC0P"), QStringLiteral("sp78"), {0x1A});
    m.controller->add(QStringLiteral("TC0E"), QStringLiteral("flt "), {0, 0, 0, 0});
    m.controller->add(QStringLiteral("F12Ac"), QStringLiteral("fpe2"), {0x1F, 0x40});
    EXPECT_FALSE(m.smc.readTemperature(QStringLiteral("TC0P"))) << "one data byte";
    EXPECT_FALSE(m.smc.readTemperature(QStringLiteral("TC0E"))) << "another type";
    EXPECT_EQ(m.smc.fanRPM(12), 2000) << "index 12 reads F12Ac";
    EXPECT_FALSE(m.smc.fanRPM(0));
}

TEST(SMCMonitor, DiskTemperatureTakesTheFirstCandidateInRange) {
    Monitor m;
    // 0 °C is present and well formed but out of range, so the search moves on to TH1P: 0x2640 is
    // 9792, and 9792 / 256 = 38.25.
    m.controller->add(QStringLiteral("TH0P"), QStringLiteral("sp78"), {0x00, 0x00});
    m.controller->add(QStringLiteral("TH1P"), QStringLiteral("sp78"), {0x26, 0x40});
    EXPECT_EQ(m.smc.diskTemperature(), 38.25);

    Monitor hot;
    // All five keys read 120 °C. With no candidate in range the result is empty, not the last
    // value seen.
    for (const char* k : {"TH0P", "TH1P", "Tm0P", "Tm1P", "TA0P"})
        hot.controller->add(QLatin1String(k), QStringLiteral("sp78"), {120, 0x00});
    EXPECT_FALSE(hot.smc.diskTemperature());
}

TEST(HwmonSMCClient, AnswersTheKeysFromTheChipsOfTheMachine) {
    HostFixture host;
    // applesmc names its sensors by key; coretemp's package, the NVMe
    // composite and the battery stand in for the others.
    host.sys("class/hwmon/hwmon0/name", "applesmc\n");
    // The chips count in thousandths of a degree, so 41250 is 41.25 °C. The battery file below
    // counts in tenths, so 305 is 30.5 °C. Fan speeds are taken as they are.
    host.sys("class/hwmon/hwmon0/temp1_input", "41250\n");
    host.sys("class/hwmon/hwmon0/temp1_label", "TB1T\n");
    host.sys("class/hwmon/hwmon0/fan1_input", "1999\n");
    host.sys("class/hwmon/hwmon2/name", "coretemp\n");
    // The package's 200 °C must be chosen over the 50 °C of Core 0; the clamped result below shows
    // which of the two was read.
    host.sys("class/hwmon/hwmon2/temp1_input", "200000\n");
    host.sys("class/hwmon/hwmon2/temp1_label", "Package id 0\n");
    host.sys("class/hwmon/hwmon2/temp2_input", "50000\n");
    host.sys("class/hwmon/hwmon2/temp2_label", "Core 0\n");
    host.sys("class/hwmon/hwmon10/name", "nvme\n");
    host.sys("class/hwmon/hwmon10/temp1_input", "38250\n");
    host.sys("class/hwmon/hwmon10/temp1_label", "Composite\n");
    host.sys("class/power_supply/BAT0/type", "Battery\n");
    host.sys("class/power_supply/BAT0/temp", "305\n");

    SMCMonitor smc(std::make_unique<HwmonSMCClient>());
    // The clamped value is 32767 / 256 = 127.99609375, hence the tolerance. The other temperatures
    // are whole multiples of 1/256 and survive the sp78 format exactly, so they can be compared
    // for equality.
    EXPECT_NEAR(*smc.readTemperature(QStringLiteral("TC0P")), 127.996, 0.001) << "200 °C clamped to the format";
    EXPECT_EQ(smc.readTemperature(QStringLiteral("TB1T")), 41.25);
    EXPECT_EQ(smc.readTemperature(QStringLiteral("TB0T")), 30.5);
    EXPECT_EQ(smc.diskTemperature(), 38.25);
    EXPECT_EQ(smc.fanRPM(0), 1999);
    // No chip here supplies this key, and a missing sensor must read as empty, not as 0 °C.
    EXPECT_FALSE(smc.readTemperature(QStringLiteral("TG0P")));
}

TEST(HwmonSMCClient, AMachineWithoutSensorsKnowsNoKey) {
    // Needed although no file is written: without the empty roots, the client would find the
    // sensors of the computer that runs the test.
    HostFixture host;
    SMCMonitor smc(std::make_unique<HwmonSMCClient>());
    for (const char* k : {"TC0P", "TG0P", "TB0T", "TH0P"})
        EXPECT_FALSE(smc.readTemperature(QLatin1String(k))) << k;
    EXPECT_FALSE(smc.fanRPM(0));
}

TEST(HwmonSMCClient, ProcessorFromK10TempPrefersTdie) {
    HostFixture host;
    host.sys("class/hwmon/hwmon1/name", "k10temp\n");
    host.sys("class/hwmon/hwmon1/temp1_input", "61000\n");
    host.sys("class/hwmon/hwmon1/temp1_label", "Tctl\n");
    host.sys("class/hwmon/hwmon1/temp2_input", "51000\n");
    // Tdie comes second and is cooler, so getting 51.0 shows that the label decides, not the order
    // or the higher value.
    host.sys("class/hwmon/hwmon1/temp2_label", "Tdie\n");
    // There is no fan1_input. Index 0 therefore means the first fan present, whatever number its
    // file has.
    host.sys("class/hwmon/hwmon1/fan2_input", "800\n");
    SMCMonitor smc(std::make_unique<HwmonSMCClient>());
    EXPECT_EQ(smc.readTemperature(QStringLiteral("TC0P")), 51.0);
    EXPECT_EQ(smc.fanRPM(0), 800);
}
