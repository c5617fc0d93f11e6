#pragma once
// PMPP framing of NTCIP messages: the HDLC-like point-to-multipoint frame
// (flag 0x7E, station address, control octet, initial protocol identifier,
// information field, FCS-16, flag 0x7E) with flag and escape octets stuffed.
// The codec keeps no state between frames except its address work area.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// FCS-16 (reflected polynomial 0x8408, table-driven) carried on from `fcs`.
uint16_t PmppFcs16(uint16_t fcs, const uint8_t* data, size_t length);

constexpr uint16_t kPmppFcsInit = 0xFFFF;
constexpr uint16_t kPmppFcsGood = 0xF0B8;

struct HdlcAddress
{
    uint8_t highPart = 0; // 7 bits: address / 64
    bool singleOctet = false;
    uint8_t lowPart = 0; // 6 bits: address mod 64
    bool groupFlag = false;
    bool extensionFlag = false;
    uint16_t octetCount = 0; // 0, 1 or 2
    uint16_t value = 0;      // the encoded octets as one number
};

struct PmppIpi
{
    uint16_t octetCount = 0;
    uint16_t value = 0;
};

class PmppCodec
{
public:
    static constexpr uint8_t kFlag = 0x7E;
    static constexpr uint8_t kEscape = 0x7D;
    static constexpr uint8_t kControl = 0x13;
    static constexpr uint8_t kIpiClassB = 0xC1;

    // Empties `out` and fills it with one complete frame for `stationAddress`
    // (255: the broadcast address alone). False for an empty payload.
    bool EncodePmppFrame(const uint8_t* payload, size_t length, uint16_t stationAddress, uint8_t groupFlag,
                         std::vector<uint8_t>* out);
    // True when a payload was extracted. `address` is written only when the
    // frame had no error (a bad FCS still yields the payload, for the caller
    // to reject by address); `error` receives the reason of a failure.
    bool DecodePmppFrame(const uint8_t* octets, size_t length, uint16_t* address,
                         std::vector<uint8_t>* payload, std::string* error);
    // The encoded address as one number (two octets: first * 256 + second),
    // to compare with a decoded address.
    uint16_t EncodeHdlcAddress(uint16_t stationAddress, uint8_t groupFlag);

private:
    HdlcAddress m_address;
};
