// For the tests of the main window on the real receiver library: a ".rec"
// recording made at test time, and the window's options with it on the
// command line. Each test binary names the library (QB_PEMO_RECEIVER_PATH).
#pragma once

#include "app/CMainFrame.h"
#include "tests/media/RecTestUtil.h"
#include "tests/support/TempDir.h"

#include <string>
#include <vector>

// `pictures` of an ffmpeg test pattern, 25 a second with a key picture each
// second, as the ".rec" `name` in `dir`; "" when it cannot be made.
inline std::string MakeEngineRecording(const TempDir& dir, const std::string& name = "gate.rec", int pictures = 250)
{
    EncodedStream stream;
    if (!EncodeStream(dir.Path(), "mpeg4", "m4v", pictures, 25, stream))
        return {};
    RecImageSpec image;
    image.m_options.m_name = "gate";
    image.m_options.m_description = "gate";
    image.m_options.m_payloadKiB = 2;
    const std::string rec = dir.File(name);
    return WriteRecImage(rec, image, stream) ? rec : std::string();
}

// A window on the receiver library with its layout and settings in `dir`.
inline SMainFrameOptions EngineWindowOptions(const TempDir& dir, CShellNotifier* notifier,
                                             std::vector<std::string> recordings)
{
    SMainFrameOptions options;
    options.libraryPath = QB_PEMO_RECEIVER_PATH;
    options.notifier = notifier;
    options.layoutFile = QString::fromStdString(dir.File("layout.conf"));
    options.settingsDatabase = dir.File("config.dat");
    options.commandLine = std::move(recordings);
    return options;
}
