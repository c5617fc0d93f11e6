// TML compiler and executors.
#include "telemetry/CBinaryCommand.h"

#include "telemetry/TelemetryClock.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstring>

namespace
{
const char kHexDigits[] = "0123456789ABCDEF";

// The cast to unsigned char is needed because std::isxdigit has undefined behaviour for negative
// char values, which bytes above 0x7F can be.
bool IsHexDigit(char c)
{
    return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}

bool IsDecDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Tests the half-open range [from, to) and returns true when it is empty, so ParseNumber checks
// the length before each call that could pass an empty range.
bool AllOf(const std::string& text, size_t from, size_t to, bool (*pred)(char))
{
    for (size_t i = from; i < to; ++i)
        if (!pred(text[i]))
            return false;
    return true;
}

// Every hexadecimal digit of the text, left to right, four bits at a time;
// the letters x, X, h and H are skipped (no other character reaches here).
uint32_t AccumulateHex(const std::string& text)
{
    uint32_t value = 0;
    for (char c : text)
    {
        if (c == 'x' || c == 'X' || c == 'h' || c == 'H' || !IsHexDigit(c))
            continue;
        uint32_t digit = IsDecDigit(c)
                             ? static_cast<uint32_t>(c - '0')
                             : static_cast<uint32_t>(std::toupper(static_cast<unsigned char>(c)) - 'A' + 10);
        // Shifting before adding makes the leftmost digit the most significant: "1Fh" gives 1,
        // then 0x1F. With more than eight digits the earliest ones fall off the top and the last
        // eight remain.
        value = (value << 4) | digit;
    }
    return value;
}

// A run of decimal digits as a signed 32-bit number; saturates.
int32_t DecimalValue(const std::string& text, size_t from = 0)
{
    int64_t value = 0;
    for (size_t i = from; i < text.size() && IsDecDigit(text[i]); ++i)
    {
        value = value * 10 + (text[i] - '0');
        // Checking after each digit keeps the 64-bit sum small however long the text is;
        // 2147483648 and anything larger come back as INT32_MAX.
        if (value > INT32_MAX)
            return INT32_MAX;
    }
    return static_cast<int32_t>(value);
}
} // namespace

// Null texts become empty strings, which compile to empty op lists.
CBinaryCommand::CBinaryCommand(const char* commandText, const char* responseText)
    : m_commandText(commandText ? commandText : ""), m_responseText(responseText ? responseText : "")
{
    using C = CBinaryCommand;
    // Each row gives the compile handler, the executor and the fixed size in bits. A size of -1
    // means that the number before the colon in the argument is kept. The executors are member
    // pointers, so a virtual one such as ExecCRC still reaches the override of a derived class.
    m_mnemonics = {
        {"PB", {&C::CompileParsed, &C::ExecPB, 8}},      {"PBS", {&C::CompileParsed, &C::ExecPBS, -1}},
        {"PBH", {&C::CompileParsed, &C::ExecPBH, 16}},   {"PBD", {&C::CompileParsed, &C::ExecPBD, 8}},
        {"PW", {&C::CompileParsed, &C::ExecPW, 16}},     {"PWH", {&C::CompileParsed, &C::ExecPWH, 32}},
        {"PWD", {&C::CompileParsed, &C::ExecPWD, 16}},   {"PDW", {&C::CompileParsed, &C::ExecPDW, 32}},
        {"PDWD", {&C::CompileParsed, &C::ExecPDWD, 32}}, {"PDWH", {&C::CompileParsed, &C::ExecPDWH, 64}},
        {"Pb", {&C::CompileParsed, &C::ExecPb, -1}},     {"Pbh", {&C::CompileParsed, &C::ExecPbh, -1}},
        {"PS", {&C::CompileString, &C::ExecPS, 0}},      {"PO", {&C::CompileOverlay, &C::ExecPO, 0}},
        {"CRC", {&C::CompileParsed, &C::ExecCRC, 8}},    {"CRCW", {&C::CompileParsed, &C::ExecCRCW, 16}},
        {"GB", {&C::CompileParsed, &C::ExecGB, 8}},      {"GBS", {&C::CompileByteCount, &C::ExecGBS, 0}},
        {"GW", {&C::CompileParsed, &C::ExecGW, 16}},     {"GDW", {&C::CompileParsed, &C::ExecGDW, 32}},
        {"GS", {&C::CompileString, &C::ExecGS, 0}},      {"Gb", {&C::CompileParsed, &C::ExecGb, -1}},
        {"SF", {&C::CompileParsed, &C::ExecSF, 0}},      {"CF", {&C::CompileParsed, &C::ExecCF, 0}},
        {"WT", {&C::CompileParsed, &C::ExecWT, 0}},
    };
    // The position in this list is the variable's number, starting at 1, and EncodeVariable and
    // DecodeVariable switch on those numbers. Inserting or reordering a name shifts the ones after
    // it and breaks both switches; new names belong at the end.
    static const char* const kNames[] = {
        "PAN_LEFT_STATUS",
        "PAN_RIGHT_STATUS",
        "TILT_UP_STATUS",
        "TILT_DOWN_STATUS",
        "ZOOM_WIDE_STATUS",
        "ZOOM_TELE_STATUS",
        "FOCUS_NEAR_STATUS",
        "FOCUS_FAR_STATUS",
        "DEVICE_ADDRESS",
        "PAN_SPEED",
        "TILT_SPEED",
        "ZOOM_SPEED",
        "FOCUS_SPEED",
        "IRIS_OPEN_STATUS",
        "IRIS_CLOSE_STATUS",
        "PRESET_INDEX",
        "AUX_OUTPUT",
        "CAMERA_ID",
        "DISPLAY_ID",
        "PAN_VALUE",
        "TILT_VALUE",
        "ZOOM_VALUE",
        "FOCUS_VALUE",
        "IRIS_VALUE",
        "OVERLAY",
        "OVERLAY_SIZE",
        "PAN_TILT_ID",
        "PAN_STATUS",
        "TILT_STATUS",
        "ZOOM_STATUS",
        "FOCUS_STATUS",
        "IRIS_STATUS",
        "TX_ADDRESS",
        "DATA0",
        "DATA1",
        "DATA2",
        "DATA3",
        "DATA4",
        "ANY_VALUE",
    };
    // Numbering starts at 1 because VariableNumber returns 0 for an unknown name.
    int number = 1;
    for (const char* name : kNames)
        m_variables[name] = number++;
    m_logLevel = 3;
}

// A null m_clock falls back to the system clock, so ExecWT can call the result without a check.
TelemetryClock& CBinaryCommand::Clock() const
{
    return m_clock ? *m_clock : SystemTelemetryClock();
}

int CBinaryCommand::VariableNumber(const std::string& name) const
{
    auto it = m_variables.find(name);
    return it == m_variables.end() ? 0 : it->second;
}

// Tries the forms in a fixed order: h suffix, 0x prefix, plain decimal, quoted character. So "12h"
// is 18 while "12" is 12. On false the output is untouched, and the callers then treat the text as
// a variable name.
bool CBinaryCommand::ParseNumber(const std::string& text, uint32_t* value)
{
    size_t n = text.size();
    if (n == 0)
        return false;
    char last = text[n - 1];
    // At least one digit must precede the suffix, so a lone "h" is no number. A name made only of
    // hex letters and a final h, such as "ACh", would be read as a number here and never looked up
    // as a variable.
    if (n >= 2 && (last == 'h' || last == 'H') && AllOf(text, 0, n - 1, IsHexDigit))
    {
        *value = AccumulateHex(text);
        return true;
    }
    if (n > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X') && AllOf(text, 2, n, IsHexDigit))
    {
        *value = AccumulateHex(text);
        return true;
    }
    if (AllOf(text, 0, n, IsDecDigit))
    {
        *value = static_cast<uint32_t>(DecimalValue(text));
        return true;
    }
    // The character passes through a signed byte, so 'A' gives 65, while a byte of 0xE9 is
    // sign-extended to 0xFFFFFFE9. Byte output is meant to take the low eight bits of such a
    // value.
    if (n == 3 && text[0] == '\'' && text[2] == '\'')
    {
        *value = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(text[1])));
        return true;
    }
    return false;
}

// Clearing first lets the text be compiled again without doubling the ops. If BuildCommand runs
// before this, the list is empty and it succeeds with an empty request.
bool CBinaryCommand::CompileCommand()
{
    m_commandOps.clear();
    return Compile(m_commandOps, m_commandText);
}

bool CBinaryCommand::CompileResponse()
{
    m_responseOps.clear();
    return Compile(m_responseOps, m_responseText);
}

// Splits the text into NAME(argument) pairs and lets the table's handler append the op for each.
// "PB(0xB0);PB(DEVICE_ADDRESS)" becomes two ops, the first literal and the second resolved at run
// time. On an unknown mnemonic it returns false, and the ops compiled so far stay in the list.
bool CBinaryCommand::Compile(OpList& list, std::string& text)
{
    // Blanks, tabs and semicolons are removed everywhere, inside arguments too, so PS(A B)
    // compiles as the text AB. The member string itself is changed, since it is passed by
    // reference.
    text.erase(
        std::remove_if(text.begin(), text.end(), [](char c) { return c == ';' || c == ' ' || c == '\t'; }),
        text.end());
    size_t start = 0;
    size_t search = 0;
    while (true)
    {
        size_t open = text.find('(', search);
        if (open == std::string::npos)
            break;
        // The first closing bracket ends the argument, so brackets cannot be nested. Text without
        // a complete pair of brackets ends the loop and is ignored, not reported.
        size_t close = text.find(')', open + 1);
        if (close == std::string::npos)
            break;
        std::string mnemonic = text.substr(start, open - start);
        std::string argument = text.substr(open + 1, close - open - 1);
        auto it = m_mnemonics.find(mnemonic);
        if (it == m_mnemonics.end())
        {
            Log(0, "Compilation error: Unknown mnemonic %s", mnemonic.c_str());
            return false;
        }
        const MnemonicEntry& entry = it->second;
        if (!entry.handler)
        {
            Log(0, "Compilation error: Unable to compile %s", mnemonic.c_str());
            return false;
        }
        (this->*entry.handler)(list, argument, entry);
        start = search = close + 1;
    }
    return true;
}

// Accepts "value" or "size:value", where the value is a number or a variable name. Pb(4:DATA0)
// yields a size of 4 and the text DATA0, which is looked up when the op runs. Unknown names are
// not reported here; they make the executor fail later.
void CBinaryCommand::CompileParsed(OpList& list, const std::string& arg, const MnemonicEntry& m)
{
    TmlOp op;
    op.executor = m.executor;
    size_t colon = arg.find(':');
    if (colon != std::string::npos)
    {
        uint32_t size = 0, value = 0;
        bool sizeOk = ParseNumber(arg.substr(0, colon), &size);
        op.text = arg.substr(colon + 1);
        bool valueOk = ParseNumber(op.text, &value);
        if (sizeOk)
            op.sizeBits = static_cast<int32_t>(size);
        if (valueOk)
            op.value = value;
        // Both parts must be numbers for a literal. Otherwise the executors ignore op.value and
        // look op.text up as a variable name.
        op.literal = sizeOk && valueOk;
    }
    else
    {
        op.text = arg;
        op.literal = ParseNumber(arg, &op.value);
    }
    // The table's size wins over one given in the text: PB(16:5) still has 8 bits.
    if (m.fixedBits >= 0)
        op.sizeBits = m.fixedBits;
    list.push_back(std::move(op));
}

// The argument is taken as raw characters and never as a name or number, so PS(DATA0) stands for
// five bytes and 40 bits. The limit keeps the product within the 32-bit field.
void CBinaryCommand::CompileString(OpList& list, const std::string& arg, const MnemonicEntry& m)
{
    TmlOp op;
    op.text = arg;
    op.sizeBits = static_cast<int32_t>(std::min<size_t>(arg.size() * 8, INT32_MAX));
    op.executor = m.executor;
    list.push_back(std::move(op));
}

void CBinaryCommand::CompileOverlay(OpList& list, const std::string& arg, const MnemonicEntry& m)
{
    TmlOp op;
    op.text = arg;
    // The overlay's length is known only when ExecPO runs, so the size is marked -1.
    op.sizeBits = -1;
    op.executor = m.executor;
    list.push_back(std::move(op));
}

// Finds the first digit, reads the byte count there, and takes the rest from the next letter on as
// the variable name. "4:DATA0" gives 32 bits and DATA0. An argument without a digit, or without a
// letter after it, adds no op, and compilation still succeeds.
void CBinaryCommand::CompileByteCount(OpList& list, const std::string& arg, const MnemonicEntry& m)
{
    size_t digit = 0;
    while (digit < arg.size() && !IsDecDigit(arg[digit]))
        ++digit;
    if (digit == arg.size())
        return;
    size_t letter = digit;
    while (letter < arg.size() && !std::isalpha(static_cast<unsigned char>(arg[letter])))
        ++letter;
    if (letter == arg.size())
        return;
    TmlOp op;
    // The count itself can be as large as INT32_MAX, so it is multiplied by 8 in 64 bits and then
    // limited.
    int64_t bits = static_cast<int64_t>(DecimalValue(arg, digit)) * 8;
    op.sizeBits = static_cast<int32_t>(std::min<int64_t>(bits, INT32_MAX));
    op.text = arg.substr(letter);
    op.executor = m.executor;
    list.push_back(std::move(op));
}

// Resets the stream, then runs the ops in text order and stops at the first failure, leaving the
// bytes produced so far in the stream. An empty list succeeds. The list is not const because
// ExecPO stores text in its op.
bool CBinaryCommand::RunOps(OpList& ops, TelemetryContext* c, CBitStream& stream)
{
    stream.Reset();
    bool result = true;
    for (TmlOp& op : ops)
    {
        if (!op.executor)
            return false;
        result = (this->*op.executor)(c, op, stream);
        if (!result)
            break;
    }
    return result;
}

bool CBinaryCommand::BuildCommand(TelemetryContext* context)
{
    if (!context)
        return false;
    return RunOps(m_commandOps, context, m_request);
}

// Runs the response ops to build the frame that is expected, then compares it with the received
// one. G ops copy received values into both the context and the expected frame, so those bytes
// match themselves, while literals act as checks. Since decoding comes before the length and byte
// checks, the context can already be changed when an error is returned.
int CBinaryCommand::InterpreteResponse(TelemetryContext* context, uint32_t* index)
{
    if (!context)
        return TmlResponseNoContext;
    if (!RunOps(m_responseOps, context, m_expected))
        return TmlResponseOpFailed;
    int received = std::clamp(context->responseLength, 0, TelemetryContext::kMaxFrame);
    // Compared in bits so that an unfinished last byte counts: 7 bytes and 3 pending bits are 59
    // bits and match no whole number of bytes. Passing this check also keeps the index into items
    // within range below.
    if (static_cast<int64_t>(m_expected.Size()) * 8 + m_expected.PendingBits() !=
        static_cast<int64_t>(received) * 8)
        return TmlResponseLength;
    const auto& items = m_expected.Items();
    for (int i = 0; i < received; ++i)
    {
        uint8_t expected = items[static_cast<size_t>(i)].byte;
        if (expected != context->response[i])
        {
            Log(0, "InterpreteResponse error ([%u] = 0x%02X but expected 0x%02X)", static_cast<unsigned>(i),
                context->response[i], expected);
            // The index is written only for a byte mismatch; for the other results the caller's
            // value stays as it was.
            if (index)
                *index = static_cast<uint32_t>(i);
            return TmlResponseByte;
        }
    }
    return TmlResponseOk;
}

// Adds up the compiled sizes, so CompileResponse must have run first. The sum is 64-bit because a
// single op may already hold INT32_MAX.
int CBinaryCommand::GetResponseBits() const
{
    int64_t bits = 0;
    for (const TmlOp& op : m_responseOps)
        bits += op.sizeBits;
    return static_cast<int>(std::clamp<int64_t>(bits, INT32_MIN, INT32_MAX));
}

// Resolves an op's value for output: a literal directly, a name through EncodeVariable. An empty
// or unknown name returns false, which ends the whole run.
bool CBinaryCommand::PutValue(TelemetryContext* c, const TmlOp& op, uint32_t* value, bool* wildcard)
{
    *wildcard = false;
    if (op.literal)
    {
        *value = op.value;
        return true;
    }
    int number = op.text.empty() ? 0 : VariableNumber(op.text);
    if (number == 0)
        return false;
    return EncodeVariable(number, value, wildcard, c);
}

// Counterpart of PutValue for received data. The number of whole bytes already in the stream is
// also the read position in the answer, so the ops before this one must have put one byte for each
// byte they cover. Literals need no received data.
bool CBinaryCommand::GetValue(TelemetryContext* c, const TmlOp& op, const CBitStream& s, uint32_t* value,
                              bool* wildcard)
{
    *wildcard = false;
    if (op.literal)
    {
        *value = op.value;
        return true;
    }
    int position = static_cast<int>(s.Size());
    if (position >= std::clamp(c->responseLength, 0, TelemetryContext::kMaxFrame))
        return false;
    int number = op.text.empty() ? 0 : VariableNumber(op.text);
    if (number == 0)
        return false;
    return DecodeVariable(number, value, wildcard, c, position);
}

// Writes the digits as upper-case ASCII, highest first: 0x2F with two digits gives "2F", and
// 0x1234 with two digits gives "34", since higher digits are dropped.
bool CBinaryCommand::PutHexDigits(CBitStream& s, uint32_t value, int digits, bool wildcard)
{
    for (int d = digits - 1; d >= 0; --d)
        if (!s.PutByte(static_cast<uint8_t>(kHexDigits[(value >> (4 * d)) & 0x0F]), wildcard))
            return false;
    return true;
}

bool CBinaryCommand::ExecPB(TelemetryContext* c, TmlOp& op, CBitStream& s)
{
    uint32_t v;
    bool wc;
    return PutValue(c, op, &v, &wc) && s.PutByte(v, wc);
}

// Unlike in the other ops, the size before the colon counts bytes here, limited to the 32 of the
// buffer. A variable needs EncodeVariableBytes, which fails in this class, so only literals work
// unless a derived class supplies it.
bool CBinaryCommand::ExecPBS(TelemetryContext* c, TmlOp& op, CBitStream& s)
{
    uint8_t bytes[32] = {};
    bool wc = false;
    int count = std::clamp(op.sizeBits, 0, 32);
    if (op.literal)
    {
        // Highest byte first: three bytes of 0x010203 use shifts 16, 8 and 0. The remainder keeps
        // the shift below 32, as a larger one is undefined; beyond four bytes the value therefore
        // repeats.
        for (int i = 0; i < count; ++i)
            bytes[i] = static_cast<uint8_t>(op.value >> ((8 * (count - 1 - i)) % 32));
    }
    else
    {
        int number = op.text.empty() ? 0 : VariableNumber(op.text);
        if (number == 0 || !EncodeVariableBytes(number, bytes, &wc, c))
            return false;
    }
    for (int i = 0; i < count; ++i)
        if (!s.PutByte(bytes[i], wc))
            return false;
    return true;
}

bool CBinaryCommand::ExecPBH(TelemetryContext* c, TmlOp& op, CBitStream& s)
{
    uint32_t v;
    bool wc;
    return PutValue(c, op, &v, &wc) && PutHexDigits(s, v, 2, wc);
}

bool CBinaryCommand::ExecPWH(TelemetryContext* c, TmlOp& op, CBitStream& s)
{
    uint32_t v;
    bool wc;
    return PutValue(c, op, &v, &wc) && PutHexDigits(s, v, 4, wc);
}

bool CBinaryCommand::ExecPDWH(TelemetryContext* c, TmlOp& op, CBitStream& s)
{
    uint32_t v;
    bool wc;
    return PutValue(c, op, &v, &wc) && PutHexDigits(s, v, 8, wc);
}

// Sends only the last decimal digit as ASCII: 37 gives '7'. ExecPWD and ExecPDWD do the same with
// two and four digits, padding with zeros and dropping higher digits, so 5 becomes "05" and 12345
// becomes "2345".
bool CBinaryCommand::ExecPBD(TelemetryContext* c, TmlOp& op, CBitStream& s)
{
    uint32_t v;
    bool wc;
    return PutValue(c, op, &v, &wc) && s.PutByte('0' + v % 10, wc);
}

bool CBinaryCommand::ExecPWD(TelemetryContext* c, TmlOp& op, CBitStream& s)
{
    uint32_t v;
    bool wc;
    return PutValue(c, op, &v, &wc) && s.PutByte('0' + (v / 10) % 10, wc) && s.PutByte('0' + v % 10, wc);
}

bool CBinaryCommand::ExecPDWD(TelemetryContext* c, TmlOp& op, CBitStream& s)
{
    uint32_t v;
    bool wc;
    return PutValue(c, op, &v, &wc) && s.PutByte('0' + (v / 1000) % 10, wc) &&
           s.PutByte('0' + (v / 100) % 10, wc) && s.PutByte('0' + (v / 10) % 10, wc) &&
           s.PutByte('0' + v % 10, wc);
}

bool CBinaryCommand::ExecPW(TelemetryContext* c, TmlOp& op, CBitStream& s)
{
    uint32_t v;
    bool wc;
    return PutValue(c, op, &v, &wc) && s.PutWord(v, wc);
}

bool CBinaryCommand::ExecPDW(TelemetryContext* c, TmlOp& op, CBitStream& s)
{
    uint32_t v;
    bool wc;
    return PutValue(c, op, &v, &wc) && s.PutDWord(v, wc);
}

// The bit count comes from the text before the colon. The wildcard mark is dropped here, as
// PutBits has no argument for it.
bool CBinaryCommand::ExecPb(TelemetryContext* c, TmlOp& op, CBitStream& s)
{
    uint32_t v;
    bool wc;
    return PutValue(c, op, &v, &wc) && s.PutBits(op.sizeBits, v, false);
}

bool CBinaryCommand::ExecPbh(TelemetryContext* c, TmlOp& op, CBitStream& s)
{
    uint32_t v;
    bool wc;
    return PutValue(c, op, &v, &wc) && s.PutBits(op.sizeBits, v, true);
}

bool CBinaryCommand::ExecPS(TelemetryContext*, TmlOp& op, CBitStream& s)
{
    for (char ch : op.text)
        if (!s.PutByte(static_cast<uint8_t>(ch), false))
            return false;
    return true;
}

// A fixed text in the answer is put into the expected frame just as for output; the comparison in
// InterpreteResponse does the checking. The qualified call keeps this class's version even if
// ExecPS is overridden.
bool CBinaryCommand::ExecGS(TelemetryContext* c, TmlOp& op, CBitStream& s)
{
    return CBinaryCommand::ExecPS(c, op, s);
}

// Adds no byte and succeeds. The checksum rule belongs to the protocol, so a class such as
// CBBVCommand overrides this to supply it.
bool CBinaryCommand::ExecCRC(TelemetryContext*, TmlOp&, CBitStream&)
{
    return true;
}

bool CBinaryCommand::ExecCRCW(TelemetryContext*, TmlOp&, CBitStream&)
{
    return true;
}

bool CBinaryCommand::ExecPO(TelemetryContext* c, TmlOp& op, CBitStream& s)
{
    uint32_t v;
    bool wc = false;
    int number = VariableNumber("OVERLAY");
    if (number == 0 || !EncodeVariable(number, &v, &wc, c))
        return false;
    // An empty overlay is valid and adds nothing to the frame.
    if (c->overlayText.empty())
        return true;
    op.text = c->overlayText;
    for (char ch : op.text)
        if (!s.PutByte(static_cast<uint8_t>(ch), false))
            return false;
    return true;
}

bool CBinaryCommand::ExecGB(TelemetryContext* c, TmlOp& op, CBitStream& s)
{
    uint32_t v;
    bool wc;
    return GetValue(c, op, s, &v, &wc) && s.PutByte(v, wc);
}

bool CBinaryCommand::ExecGW(TelemetryContext* c, TmlOp& op, CBitStream& s)
{
    uint32_t v;
    bool wc;
    return GetValue(c, op, s, &v, &wc) && s.PutWord(v, wc);
}

bool CBinaryCommand::ExecGDW(TelemetryContext* c, TmlOp& op, CBitStream& s)
{
    uint32_t v;
    bool wc;
    return GetValue(c, op, s, &v, &wc) && s.PutDWord(v, wc);
}

bool CBinaryCommand::ExecGb(TelemetryContext* c, TmlOp& op, CBitStream& s)
{
    uint32_t v;
    bool wc;
    return GetValue(c, op, s, &v, &wc) && s.PutBits(op.sizeBits, v, false);
}

// First lets CheckVariableBytes examine the answer at the current position, then puts the bytes
// from EncodeVariableBytes into the expected frame. Both return false in this class, so the op
// needs a derived class that implements them.
bool CBinaryCommand::ExecGBS(TelemetryContext* c, TmlOp& op, CBitStream& s)
{
    int position = static_cast<int>(s.Size());
    if (position >= std::clamp(c->responseLength, 0, TelemetryContext::kMaxFrame))
        return false;
    int number = op.text.empty() ? 0 : VariableNumber(op.text);
    if (number == 0)
        return false;
    bool wc = false;
    uint8_t bytes[32] = {};
    if (!CheckVariableBytes(number, &wc, c, position) || !EncodeVariableBytes(number, bytes, &wc, c))
        return false;
    // CompileByteCount stored bits, so this divides by 8, whereas ExecPBS uses its size as it is.
    // The upper limit is the size of the buffer.
    int count = std::clamp(op.sizeBits / 8, 0, 32);
    for (int i = 0; i < count; ++i)
        if (!s.PutByte(bytes[i], wc))
            return false;
    return true;
}

// The value is a bit mask for the flags in the context, and nothing is put into the stream. ExecCF
// clears the same way: with flags 0x05 and value 0x01 it leaves 0x04.
bool CBinaryCommand::ExecSF(TelemetryContext* c, TmlOp& op, CBitStream&)
{
    uint32_t v;
    bool wc;
    if (!PutValue(c, op, &v, &wc))
        return false;
    c->protocolFlags |= v;
    return true;
}

bool CBinaryCommand::ExecCF(TelemetryContext* c, TmlOp& op, CBitStream&)
{
    uint32_t v;
    bool wc;
    if (!PutValue(c, op, &v, &wc))
        return false;
    c->protocolFlags &= ~v;
    return true;
}

// Blocks the calling thread while the ops run, before the finished frame is available to the
// caller. It therefore delays the frame as a whole and puts no gap between its bytes.
bool CBinaryCommand::ExecWT(TelemetryContext* c, TmlOp& op, CBitStream&)
{
    uint32_t v;
    bool wc;
    if (!PutValue(c, op, &v, &wc))
        return false;
    Clock().SleepMs(static_cast<int>(v));
    return true;
}

// Maps variable numbers to context fields; the numbers are those the constructor assigns. Signed
// fields are cast, so -1 becomes 0xFFFFFFFF and the put operation decides how many bits are used.
bool CBinaryCommand::EncodeVariable(int number, uint32_t* value, bool* wildcard, TelemetryContext* c)
{
    const S_CAMERA_POSITION& p = c->position;
    auto flag = [](bool b) { return b ? 1u : 0u; };
    switch (number)
    {
    // The status fields hold the number of the active direction's own variable. With panStatus 2,
    // PAN_RIGHT_STATUS gives 1 and PAN_LEFT_STATUS gives 0; another value gives 0 for both.
    case 1:
    case 2:
        *value = flag(c->panStatus == number);
        return true;
    case 3:
    case 4:
        *value = flag(c->tiltStatus == number);
        return true;
    case 5:
    case 6:
        *value = flag(c->zoomStatus == number);
        return true;
    case 7:
    case 8:
        *value = flag(c->focusStatus == number);
        return true;
    case 9:
        *value = p.deviceAddress;
        return true;
    case 10:
    // PRESET_INDEX and DISPLAY_ID share the pan speed field, so for such commands the caller has
    // to place the number there.
    case 16:
    case 19:
        *value = static_cast<uint32_t>(p.panSpeed);
        return true;
    case 11:
        *value = static_cast<uint32_t>(p.tiltSpeed);
        return true;
    case 12:
        *value = static_cast<uint32_t>(p.zoomSpeed);
        return true;
    case 13:
        *value = static_cast<uint32_t>(p.focusSpeed);
        return true;
    // Iris codes continue after the focus codes 7 and 8 as 9 and 10, so they differ from the
    // variable numbers 14 and 15.
    case 14:
        *value = flag(c->irisStatus == 9);
        return true;
    case 15:
        *value = flag(c->irisStatus == 10);
        return true;
    case 17:
        *value = c->aux.mask;
        return true;
    case 18:
        *value = static_cast<uint32_t>(p.cameraId);
        return true;
    case 20:
        *value = static_cast<uint32_t>(p.pan);
        return true;
    case 21:
    case 25:
        *value = static_cast<uint32_t>(p.tilt);
        return true;
    case 22:
        *value = static_cast<uint32_t>(p.zoom);
        return true;
    case 23:
        *value = static_cast<uint32_t>(p.focus);
        return true;
    case 24:
        *value = static_cast<uint32_t>(p.iris);
        return true;
    case 26:
        *value = static_cast<uint32_t>(c->overlayText.size());
        return true;
    case 27:
        *value = c->aux.deviceAddress;
        return true;
    case 28:
        *value = static_cast<uint32_t>(c->panStatus);
        return true;
    case 29:
        *value = static_cast<uint32_t>(c->tiltStatus);
        return true;
    case 30:
        *value = static_cast<uint32_t>(c->zoomStatus);
        return true;
    case 31:
        *value = static_cast<uint32_t>(c->focusStatus);
        return true;
    case 32:
        *value = static_cast<uint32_t>(c->irisStatus);
        return true;
    case 33:
        *value = c->txAddress;
        return true;
    case 34:
    case 35:
    case 36:
    case 37:
    case 38:
        *value = static_cast<uint32_t>(c->data[number - 34]);
        return true;
    // ANY_VALUE has no value of its own: a zero goes out as a placeholder, and the mark lets
    // TakeReceivedWildcards find it later.
    case 39:
        *value = 0;
        *wildcard = true;
        return true;
    default:
        return false;
    }
}

bool CBinaryCommand::EncodeVariableBytes(int, uint8_t*, bool*, TelemetryContext*)
{
    return false;
}

bool CBinaryCommand::CheckVariableBytes(int, bool*, TelemetryContext*, int)
{
    return false;
}

// The length is limited to the buffer before the position is tested, so a bad responseLength
// cannot lead to a read past the end. On false the output byte is left alone, and DecodeVariable
// relies on that for its zero default.
bool CBinaryCommand::ReceivedByte(const TelemetryContext* c, int position, uint8_t* b)
{
    int received = std::clamp(c->responseLength, 0, TelemetryContext::kMaxFrame);
    if (position < 0 || position >= received)
        return false;
    *b = c->response[position];
    return true;
}

// Reads the byte at the position, stores it in the context field for the variable and returns the
// value to be put into the expected frame.
bool CBinaryCommand::DecodeVariable(int number, uint32_t* value, bool* wildcard, TelemetryContext* c,
                                    int position)
{
    uint8_t b = 0;
    if (!ReceivedByte(c, position, &b))
        return false;
    // The low byte of a word beyond the received bytes counts as 0: the
    // length check rejects such an answer anyway, and nothing stale is read.
    uint8_t next = 0;
    ReceivedByte(c, position + 1, &next);
    S_CAMERA_POSITION& p = c->position;
    auto status = [&](int32_t& field, int32_t code)
    {
        // A non-zero byte sets the field to this direction; a zero byte leaves it as it was, so
        // one direction's zero does not erase another that an earlier op stored. Byte 1 for
        // TILT_DOWN_STATUS stores 4 and returns 1.
        if (b != 0)
            field = code;
        *value = field == code ? 1u : 0u;
        return true;
    };
    switch (number)
    {
    case 1:
    case 2:
        return status(c->panStatus, number);
    case 3:
    case 4:
        return status(c->tiltStatus, number);
    case 5:
    case 6:
        return status(c->zoomStatus, number);
    case 7:
    case 8:
        return status(c->focusStatus, number);
    case 14:
        return status(c->irisStatus, 9);
    case 15:
        return status(c->irisStatus, 10);
    case 9:
        p.deviceAddress = b;
        *value = b;
        return true;
    case 10:
    case 16:
        p.panSpeed = b;
        *value = b;
        return true;
    case 11:
        p.tiltSpeed = b;
        *value = b;
        return true;
    case 17:
        c->aux.mask = b;
        *value = b;
        return true;
    case 27:
        c->aux.deviceAddress = b;
        *value = b;
        return true;
    case 33:
        c->txAddress = b;
        *value = b;
        return true;
    case 20:
    case 21:
    case 22:
    case 23:
    case 24:
    {
        // Axis values arrive high byte first: 0x01 and 0x2C give 300. The pointer table below must
        // keep the order of variables 20 to 24.
        int32_t word = b * 256 + next;
        int32_t* fields[] = {&p.pan, &p.tilt, &p.zoom, &p.focus, &p.iris};
        *fields[number - 20] = word;
        *value = static_cast<uint32_t>(word);
        return true;
    }
    case 39:
        *value = b;
        *wildcard = true;
        return true;
    // Several variables can be sent but not received, such as ZOOM_SPEED, CAMERA_ID and DATA0 to
    // DATA4. A G op naming one of them fails, and InterpreteResponse then returns
    // TmlResponseOpFailed.
    default:
        return false;
    }
}

// Replaces the bytes marked as wildcards with the ones received at the same position, so that
// later use of the stream sees real data instead of the zero placeholder. The marks stay set, and
// items beyond the received length are not touched.
void CBinaryCommand::TakeReceivedWildcards(const TelemetryContext* c, CBitStream& s)
{
    auto& items = s.Items();
    int received = std::clamp(c->responseLength, 0, TelemetryContext::kMaxFrame);
    for (size_t i = 0; i < items.size() && static_cast<int>(i) < received; ++i)
        if (items[i].wildcard)
            items[i].byte = c->response[i];
}
