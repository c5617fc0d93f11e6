// The "info" node of the audio manager: the station rate, the
// synchronisation switch and one line per audio device. The key spelling
// "deafult_sampling_rate" is what stored dumps and their readers carry.
#pragma once

#include <string>
#include <vector>

class InfoNode;

struct AudioDeviceSummary
{
    std::string name; // UTF-8
    bool hasOutput = false;
    bool hasInput = false;
};

void ExportAudioInfo(InfoNode& node, int rate, bool synchronization,
                     const std::vector<AudioDeviceSummary>& devices);
