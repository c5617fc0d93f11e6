// One camera command written in TML, the frame-description language: a
// command template that says how the request frame is put together and a
// response template that says what the camera must answer. Both are
// compiled once into operation lists; BuildCommand runs the first against a
// camera's context to make the request bytes, InterpreteResponse runs the
// second to check the answer and decode values from it.
//
// A template is a sequence of statements, a mnemonic and its argument in
// round brackets ("PB(DEVICE_ADDRESS);PW(PRESET_INDEX);CRC(0)"); blanks and
// ";" are irrelevant. Protocols change behaviour only by overriding the
// executor slots, the variable encoder and decoder, and by registering
// further variables (numbers 40 and up).
//
// A command is used by one request at a time; the owning telemetry object
// serialises its requests.
#pragma once

#include "telemetry/CBitStream.h"
#include "telemetry/CLoggingDevice.h"
#include "telemetry/TelemetryContext.h"

#include <cstdint>
#include <deque>
#include <map>
#include <string>

class CBinaryCommand;
class TelemetryClock;

// One compiled statement.
struct TmlOp
{
    using Executor = bool (CBinaryCommand::*)(TelemetryContext*, TmlOp&, CBitStream&);

    // The argument after a count prefix; the variable name when the
    // argument is not a number; the literal string of PS and GS; the
    // overlay text once PO has run.
    std::string text;
    bool literal = false;
    // The frame data the statement stands for, in bits (PBS: in bytes).
    int32_t sizeBits = 0;
    uint32_t value = 0;
    Executor executor = nullptr;
};

// The variables every command knows; protocols add theirs from 40 up.
enum ETmlVariable : int
{
    TmlPanLeftStatus = 1,
    TmlPanRightStatus = 2,
    TmlTiltUpStatus = 3,
    TmlTiltDownStatus = 4,
    TmlZoomWideStatus = 5,
    TmlZoomTeleStatus = 6,
    TmlFocusNearStatus = 7,
    TmlFocusFarStatus = 8,
    TmlDeviceAddress = 9,
    TmlPanSpeed = 10,
    TmlTiltSpeed = 11,
    TmlZoomSpeed = 12,
    TmlFocusSpeed = 13,
    TmlIrisOpenStatus = 14,
    TmlIrisCloseStatus = 15,
    TmlPresetIndex = 16,
    TmlAuxOutput = 17,
    TmlCameraId = 18,
    TmlDisplayId = 19,
    TmlPanValue = 20,
    TmlTiltValue = 21,
    TmlZoomValue = 22,
    TmlFocusValue = 23,
    TmlIrisValue = 24,
    TmlOverlay = 25,
    TmlOverlaySize = 26,
    TmlPanTiltId = 27,
    TmlPanStatus = 28,
    TmlTiltStatus = 29,
    TmlZoomStatus = 30,
    TmlFocusStatus = 31,
    TmlIrisStatus = 32,
    TmlTxAddress = 33,
    TmlData0 = 34,
    TmlData1 = 35,
    TmlData2 = 36,
    TmlData3 = 37,
    TmlData4 = 38,
    TmlAnyValue = 39,
    TmlFirstProtocolVariable = 40,
};

// Results of InterpreteResponse.
enum ETmlResponseResult : int
{
    TmlResponseOk = 0,
    TmlResponseNoContext = 1,
    TmlResponseOpFailed = 2,
    TmlResponseLength = 3,
    TmlResponseByte = 4,
};

class CBinaryCommand : public CLoggingDevice
{
public:
    using OpList = std::deque<TmlOp>;

    // Either text may be null (kept empty).
    CBinaryCommand(const char* commandText, const char* responseText);
    ~CBinaryCommand() override = default;
    CBinaryCommand(const CBinaryCommand&) = delete;
    CBinaryCommand& operator=(const CBinaryCommand&) = delete;

    // Each empties its list and compiles its own template into it.
    virtual bool CompileCommand();
    virtual bool CompileResponse();
    // Compiles `text` into `list`; strips ";" and blanks from `text` itself.
    // True when every statement was understood.
    virtual bool Compile(OpList& list, std::string& text);
    // Runs the command operations into the request stream; false without a
    // context or when an operation fails.
    virtual bool BuildCommand(TelemetryContext* context);
    // One of ETmlResponseResult; for TmlResponseByte `index` receives the
    // position of the first differing byte.
    virtual int InterpreteResponse(TelemetryContext* context, uint32_t* index);
    // The sum of the response operations' sizes: the expected answer length.
    virtual int GetResponseBits() const;

    // Executors, one per mnemonic (GS shares the PS behaviour).
    virtual bool ExecPB(TelemetryContext* c, TmlOp& op, CBitStream& s);
    virtual bool ExecPBS(TelemetryContext* c, TmlOp& op, CBitStream& s);
    virtual bool ExecPBH(TelemetryContext* c, TmlOp& op, CBitStream& s);
    virtual bool ExecPBD(TelemetryContext* c, TmlOp& op, CBitStream& s);
    virtual bool ExecPW(TelemetryContext* c, TmlOp& op, CBitStream& s);
    virtual bool ExecPWH(TelemetryContext* c, TmlOp& op, CBitStream& s);
    virtual bool ExecPDWH(TelemetryContext* c, TmlOp& op, CBitStream& s);
    virtual bool ExecPWD(TelemetryContext* c, TmlOp& op, CBitStream& s);
    virtual bool ExecPDW(TelemetryContext* c, TmlOp& op, CBitStream& s);
    virtual bool ExecPDWD(TelemetryContext* c, TmlOp& op, CBitStream& s);
    virtual bool ExecPb(TelemetryContext* c, TmlOp& op, CBitStream& s);
    virtual bool ExecPbh(TelemetryContext* c, TmlOp& op, CBitStream& s);
    virtual bool ExecPS(TelemetryContext* c, TmlOp& op, CBitStream& s);
    virtual bool ExecCRC(TelemetryContext* c, TmlOp& op, CBitStream& s);
    virtual bool ExecCRCW(TelemetryContext* c, TmlOp& op, CBitStream& s);
    virtual bool ExecPO(TelemetryContext* c, TmlOp& op, CBitStream& s);
    virtual bool ExecGB(TelemetryContext* c, TmlOp& op, CBitStream& s);
    virtual bool ExecGBS(TelemetryContext* c, TmlOp& op, CBitStream& s);
    virtual bool ExecGW(TelemetryContext* c, TmlOp& op, CBitStream& s);
    virtual bool ExecGDW(TelemetryContext* c, TmlOp& op, CBitStream& s);
    virtual bool ExecGS(TelemetryContext* c, TmlOp& op, CBitStream& s);
    virtual bool ExecGb(TelemetryContext* c, TmlOp& op, CBitStream& s);
    virtual bool ExecSF(TelemetryContext* c, TmlOp& op, CBitStream& s);
    virtual bool ExecCF(TelemetryContext* c, TmlOp& op, CBitStream& s);
    virtual bool ExecWT(TelemetryContext* c, TmlOp& op, CBitStream& s);

    // Variable number to value; `wildcard` is preset false by the caller.
    // False for a number the encoder does not know.
    virtual bool EncodeVariable(int number, uint32_t* value, bool* wildcard, TelemetryContext* c);
    // Multi-byte variant of PBS and GBS; the base knows none.
    virtual bool EncodeVariableBytes(int number, uint8_t* buffer, bool* wildcard, TelemetryContext* c);
    virtual bool CheckVariableBytes(int number, bool* wildcard, TelemetryContext* c, int position);
    // Reads the variable from received byte `position`, stores it into the
    // context where the variable says so, and gives the value the expected
    // stream must show. False for a number it cannot decode.
    virtual bool DecodeVariable(int number, uint32_t* value, bool* wildcard, TelemetryContext* c,
                                int position);
    // Wide wildcards (GW, GDW of ANY_VALUE) stand for what was received:
    // checksum executors copy the received bytes into the flagged places.
    static void TakeReceivedWildcards(const TelemetryContext* c, CBitStream& s);
    // The byte received at `position`; false past what the answer holds.
    static bool ReceivedByte(const TelemetryContext* c, int position, uint8_t* b);

    void SetTxAddress(uint32_t address) { m_txAddress = address; }
    uint32_t GetTxAddress() const { return m_txAddress; }
    // The clock WT waits on; null: the system clock. Not owned.
    void SetClock(TelemetryClock* clock) { m_clock = clock; }

    const std::string& CommandText() const { return m_commandText; }
    const std::string& ResponseText() const { return m_responseText; }
    const OpList& CommandOps() const { return m_commandOps; }
    const OpList& ResponseOps() const { return m_responseOps; }
    // The request frame of the last BuildCommand.
    const CBitStream& RequestStream() const { return m_request; }
    CBitStream& RequestStream() { return m_request; }
    const CBitStream& ExpectedStream() const { return m_expected; }
    CBitStream& ExpectedStream() { return m_expected; }

    // The variable number of a name, 0 when unknown.
    int VariableNumber(const std::string& name) const;

    // Number forms of TML: "B0h", "0xB1", "95", "'G'".
    static bool ParseNumber(const std::string& text, uint32_t* value);

protected:
    // What a mnemonic compiles to: its handler, the executor bound to the
    // statement and, for parsed arguments, the fixed size in bits (-1: the
    // count prefix gives it).
    struct MnemonicEntry
    {
        void (CBinaryCommand::*handler)(OpList&, const std::string&, const MnemonicEntry&);
        TmlOp::Executor executor;
        int fixedBits;
    };

    // Subclasses add their variables in their constructors.
    void RegisterVariable(const std::string& name, int number) { m_variables[name] = number; }
    TelemetryClock& Clock() const;

    // The value of a put statement (literal or encoded variable).
    bool PutValue(TelemetryContext* c, const TmlOp& op, uint32_t* value, bool* wildcard);
    // The value of a get statement (literal or decoded at the next position).
    bool GetValue(TelemetryContext* c, const TmlOp& op, const CBitStream& s, uint32_t* value, bool* wildcard);

private:
    bool RunOps(OpList& ops, TelemetryContext* c, CBitStream& stream);
    bool PutHexDigits(CBitStream& s, uint32_t value, int digits, bool wildcard);
    // Compile handlers: the argument parsing of most statements, and the
    // three with arguments of their own.
    void CompileParsed(OpList& l, const std::string& a, const MnemonicEntry& m);
    void CompileString(OpList& l, const std::string& a, const MnemonicEntry& m);
    void CompileOverlay(OpList& l, const std::string& a, const MnemonicEntry& m);
    void CompileByteCount(OpList& l, const std::string& a, const MnemonicEntry& m);

    std::string m_commandText;
    std::string m_responseText;
    uint32_t m_txAddress = 1;
    CBitStream m_request;
    CBitStream m_expected;
    std::map<std::string, MnemonicEntry> m_mnemonics;
    std::map<std::string, int> m_variables;
    OpList m_commandOps;
    OpList m_responseOps;
    TelemetryClock* m_clock = nullptr;
};
