// Entry points for recording information, passwords and fragment
// extraction, and the opening of recording sets.
#include "receiver/RcvEntryInfo.h"

#include "base/CLCLogger.h"
#include "receiver/CRcvReceiver.h"
#include "receiver/RcvExtract.h"
#include "receiver/RcvOpen.h"
#include "receiver/RcvRecordingInfo.h"
#include "receiver/RcvRecordingSet.h"
#include "receiver/RcvResult.h"

#include "media/CSelvoRecFilter.h"
#include "storage/CMFCRecordings.h"

#include <cstring>
#include <exception>
#include <optional>
#include <string.h>

namespace
{
// UTF-16 (the fragment job's texts) to UTF-8; unpaired surrogates become
// U+FFFD.
std::string Utf16ToUtf8(const char16_t* text)
{
    std::string out;
    // A null text gives an empty string, so a caller that must tell null from empty looks at the
    // pointer itself, as PemoRcvExtractFileEx does for both passwords.
    if (text == nullptr)
        return out;
    for (size_t i = 0; text[i] != 0; ++i)
    {
        uint32_t c = text[i];
        // Looking at text[i + 1] stays inside the text: text[i] is not the terminator here, so the
        // next unit is at worst the final 0, which fails the low-surrogate range and leaves a
        // trailing high surrogate unpaired.
        if (c >= 0xD800 && c <= 0xDBFF && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF)
        {
            // Each half carries 10 bits on top of 0x10000: D83D DE00 gives 0x10000 + (0x3D << 10)
            // + 0x200 = 0x1F600. The extra ++i skips the low half, which would otherwise be read
            // again as an unpaired surrogate and add a U+FFFD.
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        }
        else if (c >= 0xD800 && c <= 0xDFFF)
            c = 0xFFFD;
        // The lead byte tells how many bytes follow and each of those carries six bits: U+00E9
        // becomes C3 A9, U+20AC becomes E2 82 AC, U+1F600 becomes F0 9F 98 80, and the U+FFFD of
        // an unpaired half becomes EF BF BD.
        if (c < 0x80)
            out += static_cast<char>(c);
        else if (c < 0x800)
        {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
        else if (c < 0x10000)
        {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
        else
        {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// Takes a PEM text given with or without a length. Length 0 reads up to the terminating NUL;
// another length takes exactly that many bytes, so such a text needs no NUL but must have that
// many readable bytes. Null gives an empty string whatever the length.
std::string PemText(const char* text, uint32_t length)
{
    if (text == nullptr)
        return std::string();
    return length == 0 ? std::string(text) : std::string(text, length);
}

// A password test by a private reader: what the reader says of it.
int32_t TestWithReader(CMFCRecordings& registry, const std::string& name, const char* password)
{
    RcvOpenedReader opened;
    // A null password is turned into an empty view first, because building a string_view from a
    // null character pointer is undefined.
    const int32_t result =
        RcvOpenReader(registry, name, password == nullptr ? std::string_view() : std::string_view(password), &opened);
    switch (result)
    {
    case RcvOk:
        // Also a source the reader refuses: it carries no password of its own.
        return RcvOk;
    case RcvAccessDenied:
        return RcvAccessDenied;
    // The remaining failures are folded into one answer, so a password test has three outcomes:
    // accepted, access denied, or a recording that could not be opened at all.
    default:
        return RcvUnknownRecording;
    }
}

// Answers `failure`, never a success, for anything thrown below, and logs it.
template <class Body> int32_t Guard(int32_t failure, Body&& body)
{
    // The failure value comes from the caller and not from an answer kind, which lets
    // PemoRcvExtractFileEx answer with a code of its own. The std::exception handler stands first
    // so that the exception's text reaches the log.
    try
    {
        return body();
    }
    catch (const std::exception& e)
    {
        AppLog().Log(LogLevel::Failure, "an information entry point failed: %s", e.what());
    }
    catch (...)
    {
        AppLog().Log(LogLevel::Failure, "an information entry point failed");
    }
    return failure;
}
} // namespace

// Reads the set's rows and has CRcvSetDecoder make one decoder of them, with the members opened
// through the receiver's decoder factory. It touches no display: the callers disconnect the
// display before this and load the decoder into it afterwards. Only kind 0 is accepted.
int32_t RcvOpenRecordingSet(CRcvReceiver& receiver, const RecordingSetDescriptor& set,
                            std::unique_ptr<RcvDecoderIfc>* decoder)
{
    if (set.kind != 0 || set.path == nullptr || decoder == nullptr)
        return RcvIncorrectParameter;
    std::vector<RcvSetRow> rows;
    // A set that cannot be read and one that reads well but has no rows get the same answer, so
    // `rows` is never empty below.
    if (RcvReadRecordingSet(set.path, &rows) != RcvOk || rows.empty())
        return RcvUnknownRecording;
    // The lambda below holds this local and the receiver by reference, so it may be called only
    // while this function runs.
    const RcvDecoderFactory factory = receiver.DecoderFactory();
    return CRcvSetDecoder::Open(
        rows, set.begin, set.end,
        [&receiver, &factory](const std::string& name, int64_t begin, int64_t end,
                              std::unique_ptr<RcvDecoderIfc>* member)
        { return factory(receiver, name, begin, end, member); },
        decoder);
}

namespace
{
// The information of `file` as PemoRcvGetRecordingInfo answers it.
int32_t FillRecordingInfo(CRcvReceiver& receiver, const char* file, const PemoRcvTime* begin,
                          const PemoRcvTime* end, ReceiverRecordingInfo* info)
{
    // The details are gathered in a local and copied out only after success, so a failed lookup
    // leaves the caller's record as it was.
    RcvRecordingDetails d;
    // The file goes in twice, as the caller spelled it and normalised; the normalised form is also
    // the one the password entry points use as their key.
    const int32_t result = RcvGetRecordingDetails(receiver.Recordings(), receiver.Passwords(), receiver.InfoCache(),
                                                  file, RcvNormaliseName(file), begin, end, &d);
    if (result != RcvOk)
        return result;
    info->begin = d.m_begin;
    info->end = d.m_end;
    info->codec_kind = static_cast<uint32_t>(d.m_codecKind);
    info->compression = static_cast<uint32_t>(d.m_compression);
    info->format_code = static_cast<uint32_t>(d.m_formatCode);
    info->width = static_cast<uint32_t>(d.m_width);
    info->height = static_cast<uint32_t>(d.m_height);
    info->frame_period_ms = static_cast<uint32_t>(d.m_framePeriodMs);
    info->flags = d.m_flags;
    info->info_text = d.m_text;
    info->camera_id = d.m_cameraId;
    info->group_length = static_cast<uint32_t>(d.m_groupLength);
    info->bit_rate = d.m_bitRate;
    info->file_kind = static_cast<uint32_t>(d.m_fileKind);
    // The size is written on success only, which is why the asynchronous form sets it in the
    // answer before calling this function.
    info->record_size = sizeof(ReceiverRecordingInfo);
    return RcvOk;
}

// Tests `password` on `file` and keeps it when the recording opens with it;
// null forgets the file's password.
int32_t TestPassword(CRcvReceiver& receiver, const char* file, const char* password)
{
    // Spellings that normalise to the same name share one kept password, so storing, finding and
    // forgetting must all go through RcvNormaliseName.
    const std::string name = RcvNormaliseName(file);
    if (password == nullptr)
    {
        // The answer is RcvOk whether or not a password was kept for the name.
        receiver.Passwords().Forget(name);
        return RcvOk;
    }
    CMFCRecordings& registry = receiver.Recordings();
    // The password is stored under the normalised name but tried on the file as the caller spelled
    // it, so the lambda ignores the name it is handed. It borrows `registry` and `file`, which are
    // valid for this call only.
    return receiver.Passwords().TestAndStore(name, password,
                                             [&registry, file](const std::string&, const char* candidate)
                                             { return TestWithReader(registry, file, candidate); });
}

// `value` or null when `pointer` is null.
std::optional<PemoRcvTime> Copied(const PemoRcvTime* pointer)
{
    // Turns an optional time argument into a value a job can own, since the caller's variable may
    // be gone when the job runs. Pointer() turns it back for functions that take a nullable
    // pointer.
    return pointer != nullptr ? std::optional<PemoRcvTime>(*pointer) : std::nullopt;
}

const PemoRcvTime* Pointer(const std::optional<PemoRcvTime>& value)
{
    // The result points into `value` itself, so the optional must outlive its use. The information
    // job passes its own captures, which last as long as the job.
    return value ? &*value : nullptr;
}
} // namespace

// Apart from PemoRcvXAsyncLoadRecordingSet, which only forwards, the functions here keep one
// order: Guard outermost, then the handle lookup, then the pointer checks, then the work. The
// counted reference from the lookup keeps the receiver alive even if another thread deletes the
// handle meanwhile.
extern "C"
{

    int32_t PemoRcvGetRecordingInfo(PemoRcvHandle h, const char* file, ReceiverRecordingInfo* info,
                                    const PemoRcvTime* begin, const PemoRcvTime* end, uint32_t)
    {
        return Guard(RcvFailed,
                     [&]() -> int32_t
                     {
                         auto receiver = RcvReceiverFromHandle(h);
                         if (!receiver || file == nullptr || info == nullptr)
                             return RcvIncorrectParameter;
                         return FillRecordingInfo(*receiver, file, begin, end, info);
                     });
    }

    int32_t PemoRcvSetRecMaterialPassword(PemoRcvHandle h, const char* file, const char* password)
    {
        return Guard(RcvFailed,
                     [&]() -> int32_t
                     {
                         auto receiver = RcvReceiverFromHandle(h);
                         if (!receiver || file == nullptr)
                             return RcvIncorrectParameter;
                         // A null password is not refused here: it makes TestPassword forget the
                         // one kept for the file.
                         return TestPassword(*receiver, file, password);
                     });
    }

    int32_t PemoRcvGetRecMaterialPassword(PemoRcvHandle h, const char* file, char* buffer, uint32_t size)
    {
        return Guard(RcvFailed,
                     [&]() -> int32_t
                     {
                         auto receiver = RcvReceiverFromHandle(h);
                         if (!receiver || file == nullptr || buffer == nullptr)
                             return RcvIncorrectParameter;
                         CSecret password;
                         if (!receiver->Passwords().Find(RcvNormaliseName(file), &password))
                             return RcvAccessDenied;
                         // The extra byte is the terminating NUL: an 8-byte password needs a size
                         // of at least 9. With a smaller size nothing is written to the buffer.
                         if (password.Size() + 1 > size)
                             return RcvCapacityExceeded;
                         std::memcpy(buffer, password.CStr(), password.Size() + 1);
                         return RcvOk;
                     });
    }

    int32_t PemoRcvHasRecMaterialPassword(PemoRcvHandle h, const char* file)
    {
        return Guard(RcvFailed,
                     [&]() -> int32_t
                     {
                         auto receiver = RcvReceiverFromHandle(h);
                         if (!receiver || file == nullptr)
                             return RcvIncorrectParameter;
                         return receiver->Passwords().Has(RcvNormaliseName(file)) ? RcvOk : RcvAccessDenied;
                     });
    }

    int32_t PemoRcvExtractFileEx(PemoRcvHandle h, const FragmentJob* job, PemoProgressCallback progress,
                                 void* ctx)
    {
        return Guard(
            RcvExtractKeyUnusable,
            [&]() -> int32_t
            {
                auto receiver = RcvReceiverFromHandle(h);
                if (!receiver || job == nullptr)
                    return RcvExtractKeyUnusable;
                RcvFragmentJob fragment;
                fragment.m_input = Utf16ToUtf8(job->input_name);
                fragment.m_normalisedInput = RcvNormaliseName(fragment.m_input);
                fragment.m_output = Utf16ToUtf8(job->output_name);
                // These two strings own the bytes that the fragment's password pointers refer to,
                // so they must stay alive and unchanged until RcvExtractFragment has returned.
                std::string inputPassword = Utf16ToUtf8(job->input_password);
                std::string outputPassword = Utf16ToUtf8(job->output_password);
                // Null and empty differ for the input password: an empty one is still handed on as
                // a text. For the output password, empty counts the same as null and the
                // fragment's pointer is left unset.
                if (job->input_password != nullptr)
                    fragment.m_inputPassword = inputPassword.c_str();
                if (job->output_password != nullptr && !outputPassword.empty())
                    fragment.m_outputPassword = outputPassword.c_str();
                fragment.m_start = job->start;
                fragment.m_end = job->end;
                fragment.m_certificatePem = PemText(job->certificate_pem, job->certificate_length);
                fragment.m_keyPem = PemText(job->key_pem, job->key_length);
                if (job->pass_phrase_cb != nullptr)
                {
                    PemoPassPhraseCallback callback = job->pass_phrase_cb;
                    void* user = job->pass_phrase_user;
                    fragment.m_passPhrase = [callback, user](std::string* phrase)
                    {
                        char buffer[1024] = {};
                        const int length = callback(buffer, static_cast<int>(sizeof buffer), 0, user);
                        // A negative length means no phrase: `phrase` stays untouched and the
                        // lambda returns false. Zero is a valid, empty phrase. A length beyond the
                        // buffer is cut, so 1500 assigns 1024 bytes and never reads past the end.
                        if (length >= 0)
                            phrase->assign(buffer, static_cast<size_t>(std::min<int>(length, sizeof buffer)));
                        // explicit_bzero is used because a plain memset on a buffer that is about
                        // to go out of scope may be optimised away, leaving the phrase on the
                        // stack.
                        explicit_bzero(buffer, sizeof buffer);
                        return length >= 0;
                    };
                }
                // Without a callback `pace` stays an empty function. Otherwise the C answer
                // becomes a bool, with any non-zero value counting as true.
                RcvExtractProgress pace;
                if (progress != nullptr)
                    pace = [progress, ctx](uint64_t start, uint64_t end, uint64_t current)
                    { return progress(ctx, start, end, current) != 0; };
                const int32_t result =
                    RcvExtractFragment(receiver->Recordings(), receiver->Passwords(), fragment, pace);
                // Wiping has to wait until here because the fragment points into these strings
                // during the extraction; the result is saved first.
                WipeString(inputPassword);
                WipeString(outputPassword);
                WipeString(fragment.m_keyPem);
                return result;
            });
    }

    int32_t PemoRcvXAsyncRecordingInfo(PemoRcvHandle h, int32_t id, const char* file, const PemoRcvTime* begin,
                                       const PemoRcvTime* end, uint32_t* request)
    {
        return Guard(RcvFailed,
                     [&]() -> int32_t
                     {
                         auto receiver = RcvReceiverFromHandle(h);
                         if (!receiver || file == nullptr)
                             return RcvIncorrectParameter;
                         // The job runs after this call has returned, so it owns copies of the
                         // name and both times, and its counted reference keeps the receiver alive
                         // until the job is dropped. The generation is unused because the job
                         // changes nothing on the display.
                         auto work = [receiver, name = std::string(file), from = Copied(begin),
                                      to = Copied(end)](uint64_t, PemoAsyncAnswer& answer)
                         {
                             answer.info.record_size = sizeof answer.info;
                             return FillRecordingInfo(*receiver, name.c_str(), Pointer(from), Pointer(to),
                                                      &answer.info);
                         };
                         return CRcvReceiver::AsyncRequest(receiver, id, PEMO_ASYNC_INFO, file, work, request);
                     });
    }

    int32_t PemoRcvXAsyncTestPassword(PemoRcvHandle h, int32_t id, const char* file, const char* password,
                                      uint32_t* request)
    {
        return Guard(RcvFailed,
                     [&]() -> int32_t
                     {
                         auto receiver = RcvReceiverFromHandle(h);
                         // Unlike the synchronous form, null is refused here, so this request can
                         // test a password but not forget one.
                         if (!receiver || file == nullptr || password == nullptr)
                             return RcvIncorrectParameter;
                         // The job's copy is wiped when the job goes.
                         auto secret = std::make_shared<CSecret>(std::string_view(password));
                         auto work = [receiver, name = std::string(file), secret](uint64_t, PemoAsyncAnswer&)
                         { return TestPassword(*receiver, name.c_str(), secret->CStr()); };
                         return CRcvReceiver::AsyncRequest(receiver, id, PEMO_ASYNC_PASSWORD, file, work, request);
                     });
    }

    int32_t PemoRcvXAsyncLoadRecordingSet(PemoRcvHandle h, int32_t id, const RecordingSetDescriptor* set,
                                          uint32_t* request)
    {
        // Passes 0 as the `first` time; validation and queueing are left to the function below.
        return PemoRcvXAsyncLoadRecordingSetAt(h, id, set, 0, request);
    }

    int32_t PemoRcvXAsyncLoadRecordingSetAt(PemoRcvHandle h, int32_t id, const RecordingSetDescriptor* set,
                                            PemoRcvTime first, uint32_t* request)
    {
        return Guard(RcvFailed,
                     [&]() -> int32_t
                     {
                         auto receiver = RcvReceiverFromHandle(h);
                         if (!receiver || set == nullptr || set->path == nullptr)
                             return RcvIncorrectParameter;
                         // The descriptor is taken apart because its path is a borrowed pointer:
                         // the job keeps the path as a string and rebuilds the descriptor from its
                         // own copies.
                         auto work = [receiver, id, kind = set->kind, path = std::string(set->path), begin = set->begin,
                                      end = set->end, first](uint64_t generation, PemoAsyncAnswer&) -> int32_t
                         {
                             // The generation goes into both steps that change the display, here
                             // and at LoadDecoderIf. Opening the set lies between them, and a
                             // newer request arriving meantime must not have its display changed
                             // by this job.
                             int32_t result = receiver->DisconnectIf(id, generation);
                             if (result != RcvOk)
                                 return result;
                             RecordingSetDescriptor copy{};
                             copy.kind = kind;
                             copy.path = path.c_str();
                             copy.begin = begin;
                             copy.end = end;
                             std::unique_ptr<RcvDecoderIfc> decoder;
                             // A set with a non-zero kind is refused only here, after the
                             // disconnect, so that error arrives in the job's answer and the
                             // display has no recording loaded by this job.
                             result = RcvOpenRecordingSet(*receiver, copy, &decoder);
                             if (result != RcvOk)
                                 return result;
                             if (!decoder)
                                 return static_cast<int32_t>(RcvFailed);
                             return receiver->LoadDecoderIf(id, generation, std::move(decoder),
                                                            receiver->ClockDomain(begin, end), first);
                         };
                         return CRcvReceiver::AsyncRequest(receiver, id, PEMO_ASYNC_LOAD_SET, set->path, work,
                                                           request);
                     });
    }

} // extern "C"
