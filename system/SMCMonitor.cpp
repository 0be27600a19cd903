/*
 * Reads controller values by key through a user client that exchanges 80-byte blocks. A reader
 * packs the key's characters into a number, asks for the value's size and type, then asks for its
 * bytes and decodes them by type. Failure at any step gives an empty optional. The encoders are
 * the reverse path, for a client that has to produce such bytes.
 */
#include "system/SMCMonitor.h"

#include "system/HwmonSMCClient.h"

#include <algorithm>
#include <cmath>
#include <cstring>

const char* const SMCMonitor::kSMCServiceName = "AppleSMC";

namespace {
// Writing byte by byte keeps the layout independent of the host's byte order and of struct
// padding.
void put16(SMCParamBlock::Raw& r, std::size_t at, std::uint16_t v) {
    r[at] = v & 0xff;
    r[at + 1] = v >> 8;
}
void put32(SMCParamBlock::Raw& r, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        r[at + i] = (v >> (8 * i)) & 0xff;
}
std::uint16_t get16(const SMCParamBlock::Raw& r, std::size_t at) { return r[at] | (r[at + 1] << 8); }
// Widening before the shift matters: a byte of 0x80 or more, shifted by 24 as a plain int, would
// reach the sign bit.
std::uint32_t get32(const SMCParamBlock::Raw& r, std::size_t at) {
    return std::uint32_t(r[at]) | (std::uint32_t(r[at + 1]) << 8) | (std::uint32_t(r[at + 2]) << 16) |
           (std::uint32_t(r[at + 3]) << 24);
}
}  // namespace

// The offsets must agree with decode(). Bytes 10, 11 and 43 belong to no field and stay zero
// because the block starts zeroed.
SMCParamBlock::Raw SMCParamBlock::encode() const {
    Raw r{};
    put32(r, 0, key);
    r[4] = versionMajor;
    r[5] = versionMinor;
    r[6] = versionBuild;
    r[7] = versionReserved;
    put16(r, 8, versionRelease);
    put16(r, 12, powerLimitVersion);
    put16(r, 14, powerLimitLength);
    put32(r, 16, cpuPowerLimit);
    put32(r, 20, gpuPowerLimit);
    put32(r, 24, memPowerLimit);
    put32(r, 28, dataSize);
    put32(r, 32, dataType);
    std::copy(dataAttributes.begin(), dataAttributes.end(), r.begin() + 36);
    r[40] = result;
    r[41] = status;
    r[42] = command;
    put32(r, 44, data32);
    std::copy(bytes.begin(), bytes.end(), r.begin() + 48);
    return r;
}

SMCParamBlock SMCParamBlock::decode(const Raw& r) {
    SMCParamBlock b;
    b.key = get32(r, 0);
    b.versionMajor = r[4];
    b.versionMinor = r[5];
    b.versionBuild = r[6];
    b.versionReserved = r[7];
    b.versionRelease = get16(r, 8);
    b.powerLimitVersion = get16(r, 12);
    b.powerLimitLength = get16(r, 14);
    b.cpuPowerLimit = get32(r, 16);
    b.gpuPowerLimit = get32(r, 20);
    b.memPowerLimit = get32(r, 24);
    b.dataSize = get32(r, 28);
    b.dataType = get32(r, 32);
    std::copy(r.begin() + 36, r.begin() + 40, b.dataAttributes.begin());
    b.result = r[40];
    b.status = r[41];
    b.command = r[42];
    b.data32 = get32(r, 44);
    std::copy(r.begin() + 48, r.end(), b.bytes.begin());
    return b;
}

SMCMonitor::SMCMonitor(std::unique_ptr<SMCUserClient> client) : client_(std::move(client)) {}

// Created on first use and never deleted, so it stays usable while other static objects are
// destroyed at exit.
SMCMonitor& SMCMonitor::shared() {
    static SMCMonitor* monitor = new SMCMonitor(std::make_unique<HwmonSMCClient>());
    return *monitor;
}

// Packs the first character highest: "TH0P" becomes 0x54483050. Only four characters fit; a longer
// key loses its leading ones.
std::uint32_t SMCMonitor::encodeKey(const QString& key) {
    std::uint32_t code = 0;
    for (QChar c : key)
        code = (code << 8) | c.unicode();
    return code;
}

// Undoes the packing: 0x73703738 gives "sp78". A byte outside ASCII gives a null string, which the
// typed readers then reject.
QString SMCMonitor::decodeType(std::uint32_t type) {
    QString out;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const std::uint8_t b = (type >> shift) & 0xff;
        if (b > 0x7f)
            return QString();
        out.append(QChar(b));
    }
    return out;
}

// The 16-bit signed cast makes the top bit the sign: 0x19 0x80 is 6528 / 256 = 25.5, and 0xFF 0x00
// is -1.
double SMCMonitor::decodeSP78(std::uint8_t hi, std::uint8_t lo) {
    return static_cast<std::int16_t>((hi << 8) | lo) / 256.0;
}

// The shift drops the quarter steps: 0x1F 0x40 is 8000, giving 2000.
std::int64_t SMCMonitor::decodeFPE2(std::uint8_t hi, std::uint8_t lo) { return ((hi << 8) | lo) >> 2; }

std::array<std::uint8_t, 2> SMCMonitor::encodeSP78(double celsius) {
    // NaN has to go first, since clamp would let it through and converting it to an integer is
    // undefined.
    double raw = std::isnan(celsius) ? 0 : std::round(celsius * 256.0);
    raw = std::clamp(raw, -32768.0, 32767.0);
    // Going through the signed type keeps negatives defined: -1 degree is -256, stored as 0xFF
    // 0x00.
    const auto v = static_cast<std::uint16_t>(static_cast<std::int16_t>(raw));
    return {static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v & 0xff)};
}

std::array<std::uint8_t, 2> SMCMonitor::encodeFPE2(double rpm) {
    double raw = std::isnan(rpm) ? 0 : std::round(rpm * 4.0);
    raw = std::clamp(raw, 0.0, 65535.0);
    const auto v = static_cast<std::uint16_t>(raw);
    return {static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v & 0xff)};
}

std::optional<SMCValue> SMCMonitor::readKey(const QString& key) {
    if (!client_)
        return std::nullopt;
    SMCParamBlock in;
    in.key = encodeKey(key);
    in.command = kReadKeyInfo;
    SMCParamBlock::Raw out{};
    if (!client_->callStructMethod(kKernelIndexSMC, in.encode(), out))
        return std::nullopt;
    const SMCParamBlock info = SMCParamBlock::decode(out);
    // The upper bound is the size of the block's data field; a larger size would make the copy
    // below run past its end.
    if (info.dataSize < 1 || info.dataSize > 32)
        return std::nullopt;

    // The second request repeats the key and hands back the size, type and attributes just
    // learned.
    SMCParamBlock second;
    second.key = in.key;
    second.dataSize = info.dataSize;
    second.dataType = info.dataType;
    second.dataAttributes = info.dataAttributes;
    second.command = kReadBytes;
    SMCParamBlock::Raw out2{};
    if (!client_->callStructMethod(kKernelIndexSMC, second.encode(), out2))
        return std::nullopt;
    const SMCParamBlock data = SMCParamBlock::decode(out2);
    SMCValue v;
    v.key = key;
    v.dataSize = info.dataSize;
    v.dataType = decodeType(info.dataType);
    v.bytes.assign(data.bytes.begin(), data.bytes.begin() + info.dataSize);
    return v;
}

std::optional<double> SMCMonitor::readTemperature(const QString& key) {
    const auto v = readKey(key);
    if (!v || v->dataType != QLatin1String("sp78") || v->dataSize < 2 || v->bytes.size() < 2)
        return std::nullopt;
    return decodeSP78(v->bytes[0], v->bytes[1]);
}

// The order of keys is the order of preference. A missing reading, or one not strictly between 0
// and 120, passes the turn to the next key.
std::optional<double> SMCMonitor::diskTemperature() {
    for (const char* key : {"TH0P", "TH1P", "Tm0P", "Tm1P", "TA0P"}) {
        const auto t = readTemperature(QLatin1String(key));
        if (t && *t > 0 && *t < 120)
            return t;
    }
    return std::nullopt;
}

// Index 0 reads "F0Ac"; the index must be a single digit for the key to have four characters.
std::optional<std::int64_t> SMCMonitor::fanRPM(std::int64_t index) {
    const auto v = readKey(QStringLiteral("F%1Ac").arg(index));
    if (!v || v->dataType != QLatin1String("fpe2") || v->dataSize < 2 || v->bytes.size() < 2)
        return std::nullopt;
    return decodeFPE2(v->bytes[0], v->bytes[1]);
}
