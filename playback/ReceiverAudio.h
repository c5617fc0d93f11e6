// Joins the engine library's sound to the process-wide audio manager: the
// library gets the manager's audio sink and follows the station's sampling
// rate, and a display whose connection ends gives up its sound.
// Main thread. Without an audio manager every call does nothing.
#pragma once

class CPemoReceiver;

// Starts the audio workers on demand (idle time-out 60 s) and, with a
// wrapper, hands the library the sink and the station's rate. The wrapper
// must stay until DetachReceiverAudio.
void AttachReceiverAudio(CPemoReceiver* wrapper);
// Takes the sink back and stops following the rate; before the wrapper
// goes.
void DetachReceiverAudio(CPemoReceiver* wrapper);
// The display's sound is no longer mixed; its next block registers it anew.
void ForgetDisplayAudio(int displayId);
