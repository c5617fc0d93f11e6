// The texts of the receiver library's result codes, as the main window shows
// them for a failed command. English source texts: the caller translates
// them (CTranslator) before showing.
#pragma once

#include <cstdint>

// The text of `code`; "Unknown error" for a code outside the table. Never
// null; static storage.
const char* GetReceiverErrorText(int32_t code);

// The codes of the table, in the order they are searched (36 entries).
inline constexpr int kReceiverErrorCount = 36;
int32_t ReceiverErrorCodeAt(int index);
