#pragma once

#include <QString>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

// The 80-byte parameter block of the controller's structure method, the same
// layout in and out, little-endian.
struct SMCParamBlock {
    std::uint32_t key = 0;
    std::uint8_t versionMajor = 0, versionMinor = 0, versionBuild = 0, versionReserved = 0;
    std::uint16_t versionRelease = 0;
    std::uint16_t powerLimitVersion = 0, powerLimitLength = 0;
    std::uint32_t cpuPowerLimit = 0, gpuPowerLimit = 0, memPowerLimit = 0;
    std::uint32_t dataSize = 0;
    std::uint32_t dataType = 0;
    std::array<std::uint8_t, 4> dataAttributes{};  // attribute byte and its padding
    std::uint8_t result = 0, status = 0, command = 0;
    std::uint32_t data32 = 0;
    std::array<std::uint8_t, 32> bytes{};

    static constexpr std::size_t size = 80;
    using Raw = std::array<std::uint8_t, size>;
    Raw encode() const;
    static SMCParamBlock decode(const Raw& raw);
};

// The controller's user client: one structure method taking and giving an
// 80-byte block. False when the call does not succeed.
class SMCUserClient {
public:
    virtual ~SMCUserClient() = default;
    virtual bool callStructMethod(std::uint32_t selector, const SMCParamBlock::Raw& in, SMCParamBlock::Raw& out) = 0;
};

struct SMCValue {
    QString key;
    std::int64_t dataSize = 0;
    QString dataType;
    std::vector<std::uint8_t> bytes;
};

// Reads temperatures and fan speeds from the System Management Controller
// through its user client. Holds no lock: its one caller serializes reads.
class SMCMonitor final {
public:
    static constexpr std::uint32_t kKernelIndexSMC = 2;
    static constexpr std::uint8_t kReadKeyInfo = 9;
    static constexpr std::uint8_t kReadBytes = 5;
    static const char* const kSMCServiceName;

    // A null client is a connection that could not be opened.
    explicit SMCMonitor(std::unique_ptr<SMCUserClient> client);
    SMCMonitor(const SMCMonitor&) = delete;
    SMCMonitor& operator=(const SMCMonitor&) = delete;

    // Answered from the machine's hardware-monitoring chips.
    static SMCMonitor& shared();

    bool isConnected() const { return client_ != nullptr; }

    std::optional<SMCValue> readKey(const QString& key);
    std::optional<double> readTemperature(const QString& key);
    std::optional<double> diskTemperature();
    std::optional<std::int64_t> fanRPM(std::int64_t index);

    static std::uint32_t encodeKey(const QString& key);
    static QString decodeType(std::uint32_t type);
    // Signed 8.8 and unsigned 14.2 fixed point, big-endian.
    static double decodeSP78(std::uint8_t hi, std::uint8_t lo);
    static std::int64_t decodeFPE2(std::uint8_t hi, std::uint8_t lo);
    // The inverse, clamped to the format's range first.
    static std::array<std::uint8_t, 2> encodeSP78(double celsius);
    static std::array<std::uint8_t, 2> encodeFPE2(double rpm);

private:
    std::unique_ptr<SMCUserClient> client_;
};
