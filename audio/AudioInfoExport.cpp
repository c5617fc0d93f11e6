// The audio manager's "info" attributes.
#include "audio/AudioInfoExport.h"

#include "audio/InfoNode.h"

// Writes the rate, the synchronisation switch and the devices into one info node as text. Devices
// are numbered from 0 in list order, so the first may read audio_device_0 = "Headset [OUT,-]".
void ExportAudioInfo(InfoNode& node, int rate, bool synchronization,
                     const std::vector<AudioDeviceSummary>& devices)
{
    node.SetString("deafult_sampling_rate", std::to_string(rate) + " Hz");
    node.SetString("synchronization_audio_video", synchronization ? "ON" : "OFF");
    int index = 0;
    for (const AudioDeviceSummary& d : devices)
    {
        node.SetString("audio_device_" + std::to_string(index++),
                       d.name + " [" + (d.hasOutput ? "OUT" : "-") + "," + (d.hasInput ? "IN" : "-") + "]");
    }
}
